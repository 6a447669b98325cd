#include "simbus_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "simbus_results.h"
#include "simbus_socket.h"

namespace pelmor::usbkit {

using simbus_results::kFailed;
using simbus_results::kTimedOut;

SimbusConnection::SimbusConnection(int fd) : fd_(fd) {
  pending_.reserve(64);
}

SimbusConnection::~SimbusConnection() {
  if (fd_ >= 0) ::close(fd_);
}

int SimbusConnection::transfer(std::uint32_t unit, std::uint8_t pipe, Direction direction,
                               std::uint8_t* buffer, std::uint32_t length, std::uint32_t* moved,
                               unsigned timeoutMs) {
  if (moved) *moved = 0;
  if (!simbus_results::acceptable(buffer, length)) return kFailed;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const bool writing = direction == Direction::Write;
  Waiter waiter{unit};
  if (!writing) {
    waiter.readBuffer = buffer;
    waiter.readLength = length;
  }
  if (!registerWaiter(waiter, writing, !writing)) return kFailed;
  std::vector<std::uint8_t>& frames = sendBuffer();
  if (writing) {
    simbus::appendTransferOut(unit, waiter.write.seq, pipe, buffer, length, frames);
  } else {
    simbus::appendTransferIn(unit, waiter.read.seq, pipe, length, frames);
  }
  bool timedOut = false;
  if (await(waiter, frames, deadline, timedOut) != Outcome::Answered) {
    return timedOut ? kTimedOut : kFailed;
  }
  const Part& part = writing ? waiter.write : waiter.read;
  if (moved) *moved = std::min(part.moved, length);
  return simbus_results::transferResult(part);
}

ExchangeResult SimbusConnection::exchange(std::uint32_t unit, std::uint8_t outPipe,
                                          const std::uint8_t* out, std::uint32_t outLength,
                                          std::uint8_t inPipe, std::uint8_t* in,
                                          std::uint32_t inLength, unsigned timeoutMs) {
  if (!simbus_results::acceptable(out, outLength) || !simbus_results::acceptable(in, inLength)) {
    return {kFailed, kFailed, 0};
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  Waiter waiter{unit};
  waiter.readBuffer = in;
  waiter.readLength = inLength;
  if (!registerWaiter(waiter, true, true)) return {kFailed, kFailed, 0};
  // One write for both: the server handles them in order, so the unit sees the command before
  // the request for its reply.
  std::vector<std::uint8_t>& frames = sendBuffer();
  simbus::appendTransferOut(unit, waiter.write.seq, outPipe, out, outLength, frames);
  simbus::appendTransferIn(unit, waiter.read.seq, inPipe, inLength, frames);
  bool timedOut = false;
  const Outcome outcome = await(waiter, frames, deadline, timedOut);
  return simbus_results::exchangeResult(outcome == Outcome::Answered, timedOut, waiter.write,
                                        waiter.read);
}

std::vector<std::uint8_t>& SimbusConnection::sendBuffer() {
  // One per thread, reused: a transfer's frames cost no allocation once it has grown.
  thread_local std::vector<std::uint8_t> frames;
  frames.clear();
  return frames;
}

bool SimbusConnection::registerWaiter(Waiter& waiter, bool wantWrite, bool wantRead) {
  std::lock_guard hold(stateMutex_);
  if (closed_ || !liveUnits_.contains(waiter.unit)) return false;
  auto freshSeq = [this] {
    std::uint32_t seq = 0;
    do {
      seq = nextSeq_++;
    } while (seq == 0 || std::any_of(pending_.begin(), pending_.end(),
                                     [seq](const Entry& entry) { return entry.seq == seq; }));
    return seq;
  };
  if (wantWrite) {
    waiter.write.seq = freshSeq();
    pending_.push_back({waiter.write.seq, &waiter});
  }
  if (wantRead) {
    waiter.read.seq = freshSeq();
    pending_.push_back({waiter.read.seq, &waiter});
  }
  return true;
}

SimbusConnection::Outcome SimbusConnection::await(Waiter& waiter,
                                                  const std::vector<std::uint8_t>& frames,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  bool& timedOut) {
  timedOut = false;
  const bool sent = sendBytes(frames);
  if (!sent || !waiter.signal.waitUntil(deadline)) {
    bool abandoned = false;
    {
      std::lock_guard hold(stateMutex_);
      abandoned = waiter.signal.abandon();
      if (abandoned) eraseEntriesOf(waiter);
    }
    if (abandoned) {
      timedOut = sent;
      if (sent) withdraw(waiter);
      return Outcome::Failed;
    }
    // Claimed just now: its result is being handed over.
    waiter.signal.wait();
  }
  // Settled: nobody but this thread touches `waiter` any more. A cancelled wait, or a read left
  // outstanding by a failed write, is withdrawn; a gone unit or connection has nothing to tell.
  if (waiter.outcome != Outcome::Failed) withdraw(waiter);
  return waiter.outcome;
}

void SimbusConnection::withdraw(const Waiter& waiter) {
  // Only a read waits at the server (a write is answered as it arrives). A result already on
  // its way finds no waiting seq and is dropped.
  if (waiter.read.seq == 0) return;
  simbus::Message cancel;
  cancel.type = simbus::MessageType::Cancel;
  cancel.unit = waiter.unit;
  cancel.seq = waiter.read.seq;
  send(cancel);
}

void SimbusConnection::eraseEntry(std::uint32_t seq) {
  const auto found = std::find_if(pending_.begin(), pending_.end(),
                                  [seq](const Entry& entry) { return entry.seq == seq; });
  if (found == pending_.end()) return;
  *found = pending_.back();
  pending_.pop_back();
}

void SimbusConnection::eraseEntriesOf(const Waiter& waiter) {
  std::erase_if(pending_, [&waiter](const Entry& entry) { return entry.waiter == &waiter; });
}

void SimbusConnection::resetPipe(std::uint32_t unit, std::uint8_t pipe) {
  {
    std::lock_guard hold(stateMutex_);
    if (closed_ || !liveUnits_.contains(unit)) return;
  }
  simbus::Message reset;
  reset.type = simbus::MessageType::PipeReset;
  reset.unit = unit;
  reset.pipe = pipe;
  send(reset);
}

bool SimbusConnection::send(const simbus::Message& message) {
  return sendBytes(simbus::encode(message));
}

bool SimbusConnection::sendBytes(const std::vector<std::uint8_t>& bytes) {
  // One whole frame per lock, so that frames of concurrent transfers never interleave.
  std::lock_guard hold(writeMutex_);
  if (fd_ < 0) return false;
  return simbus::writeAll(fd_, bytes);
}

bool SimbusConnection::unitArrived(std::uint32_t unit) {
  std::lock_guard hold(stateMutex_);
  if (closed_) return false;
  return liveUnits_.insert(unit).second;
}

void SimbusConnection::unitLeft(std::uint32_t unit) {
  std::lock_guard hold(stateMutex_);
  liveUnits_.erase(unit);
  endWaiting(unit, false, Outcome::Failed);
}

void SimbusConnection::cancelTransfers(std::uint32_t unit) {
  std::lock_guard hold(stateMutex_);
  endWaiting(unit, false, Outcome::Cancelled);
}

void SimbusConnection::endWaiting(std::uint32_t unit, bool everyUnit, Outcome outcome) {
  // Rare: settled right here, under the lock; the woken thread does not take it again.
  for (std::size_t i = 0; i < pending_.size();) {
    Waiter& waiter = *pending_[i].waiter;
    if (!everyUnit && waiter.unit != unit) {
      ++i;
      continue;
    }
    eraseEntriesOf(waiter);  // may remove entries before i too: start over
    i = 0;
    if (!waiter.signal.claim()) continue;
    waiter.outcome = outcome;
    waiter.signal.settle();
  }
}

void SimbusConnection::deliverResult(simbus::Message&& result) {
  Waiter* claimed = nullptr;
  {
    std::lock_guard hold(stateMutex_);
    const auto found =
        std::find_if(pending_.begin(), pending_.end(), [&result](const Entry& entry) {
          return entry.seq == result.seq && entry.waiter->unit == result.unit;
        });
    if (found == pending_.end()) return;
    Waiter& waiter = *found->waiter;
    *found = pending_.back();
    pending_.pop_back();
    const bool ok = result.status == static_cast<std::int32_t>(simbus::TransferStatus::Ok);
    if (result.seq == waiter.write.seq) {
      waiter.write.seq = 0;
      waiter.write.answered = true;
      waiter.write.status = result.status;
      waiter.write.moved = result.length;
      // The read's result follows: one wake-up for both.
      if (ok && waiter.read.seq != 0) return;
      // A failed write ends the exchange; its read stays outstanding, to be withdrawn.
      if (waiter.read.seq != 0) eraseEntry(waiter.read.seq);
    } else {
      waiter.read.seq = 0;
      waiter.read.answered = true;
      waiter.read.status = result.status;
      // A reply means the command got through, whatever became of the write's own result.
      if (waiter.write.seq != 0) {
        eraseEntry(waiter.write.seq);
        waiter.write.seq = 0;
        waiter.write.answered = true;
        waiter.write.status = static_cast<std::int32_t>(simbus::TransferStatus::Ok);
      }
    }
    if (!waiter.signal.claim()) return;
    claimed = &waiter;
  }
  // Outside the lock: the woken thread may run at once and start its next transfer.
  Waiter& waiter = *claimed;
  waiter.outcome = Outcome::Answered;
  if (waiter.read.answered && waiter.readBuffer != nullptr) {
    // Never more than the caller asked for; a longer reply is an overflow, as on real USB.
    const auto count =
        static_cast<std::uint32_t>(std::min<std::size_t>(result.data.size(), waiter.readLength));
    if (count > 0) std::memcpy(waiter.readBuffer, result.data.data(), count);
    waiter.read.moved = count;
    waiter.read.overflow = result.data.size() > waiter.readLength;
  }
  waiter.signal.settle();
}

void SimbusConnection::close() {
  {
    std::lock_guard hold(stateMutex_);
    if (closed_) return;
    closed_ = true;
    liveUnits_.clear();
    endWaiting(0, true, Outcome::Failed);
  }
  // A writer blocked on a full socket holds writeMutex_; shutting the socket down first makes
  // its write fail so that the lock comes free. Only this thread ever closes fd_.
  ::shutdown(fd_, SHUT_RDWR);
  std::lock_guard hold(writeMutex_);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace pelmor::usbkit
