// The capture buffer's life outside a running chunk: creation, reset, the soft-trigger request,
// the end mark and the getters. Filling and emptying the rings lives in capture_ring.cpp.
#include "capture_buffer.h"

#include <new>

namespace pelmor {

CaptureBuffer::CaptureBuffer() : dataLock_(new (std::nothrow) std::mutex) {
  if (!dataLock_) state_.store(CaptureState::Broken);
}

CaptureBuffer::CaptureBuffer(BrokenTag) {
  state_.store(CaptureState::Broken);
}

CaptureBuffer::~CaptureBuffer() = default;

std::unique_ptr<CaptureBuffer> CaptureBuffer::makeBroken() {
  return std::unique_ptr<CaptureBuffer>(new CaptureBuffer(BrokenTag{}));
}

void CaptureBuffer::Reset() {
  softTriggerRequested_.store(false);
  end_.store(0);
  // The callers reset only while no worker decodes, but a client thread may still be draining.
  std::unique_lock<std::mutex> lock;
  if (dataLock_) lock = std::unique_lock<std::mutex>(*dataLock_);
  levelArmed_ = false;
  overflowed_ = false;
  writePos_ = 0;
  readPos_ = 0;
  samplesDecoded_ = 0;
  triggerSample_.store(-1, std::memory_order_release);
  available_.store(0, std::memory_order_release);
  ring1_.reset();
  ring2_.reset();
  if (state_.load() != CaptureState::Broken) state_.store(CaptureState::Idle);
}

void CaptureBuffer::RecordEnd(const RecordingEnd& end) {
  std::uint32_t none = 0;
  end_.compare_exchange_strong(none, packRecordingEnd(end));
}

RecordingEnd CaptureBuffer::GetEnd() const {
  return unpackRecordingEnd(end_.load());
}

void CaptureBuffer::RequestSoftTrigger() {
  softTriggerRequested_.store(true);
}

void CaptureBuffer::MarkEnded() {
  // Broken is set only at construction, so this test cannot race with it.
  if (state_.load() != CaptureState::Broken) state_.store(CaptureState::Ended);
}

CaptureState CaptureBuffer::GetState() const {
  return state_.load(std::memory_order_acquire);
}

std::int32_t CaptureBuffer::GetAvailable() const {
  // Decode publishes the count before the state, so a reader that sees the new state also
  // sees a count that belongs to it.
  if (state_.load(std::memory_order_acquire) == CaptureState::Armed) return 0;
  return available_.load(std::memory_order_acquire);
}

std::int32_t CaptureBuffer::GetPreTriggerCount() const {
  if (!dataLock_) return preTriggerCount_;
  std::lock_guard<std::mutex> lock(*dataLock_);
  return preTriggerCount_;
}

TriggerType CaptureBuffer::GetTriggerType() const {
  if (!dataLock_) return triggerType_;
  std::lock_guard<std::mutex> lock(*dataLock_);
  return triggerType_;
}

ChannelMode CaptureBuffer::GetChannelMode() const {
  return channelMode_;
}

}  // namespace pelmor
