#include "unit_link.h"

#include <limits>

namespace pelmor::gadget {

UnitLink::UnitLink(const firmware::SteadyClock& clock, const firmware::UnitSetup& setup)
    : firmware_(clock, setup) {}

void UnitLink::takeOut(const std::uint8_t* bytes, std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    firmware_.writeOut(bytes, size);
    // A hung unit: the command acted, but nothing ever comes back for it, not even later.
    if (!answering_) firmware_.resetInPipe();
  }
  replyReady_.notify_all();
}

std::optional<std::vector<std::uint8_t>> UnitLink::nextReply() {
  std::unique_lock lock(mutex_);
  for (;;) {
    replyReady_.wait(lock, [this] { return closed_ || (answering_ && firmware_.replyWaiting()); });
    if (closed_) return std::nullopt;
    // The whole message: the host learns of a longer one than it asked for as real USB tells it.
    auto reply = firmware_.readIn(std::numeric_limits<std::uint32_t>::max());
    if (reply.status == firmware::PipeStatus::Ok) return std::move(reply.data);
    // No faults are armed here, so nothing should stall; never spin on one that did.
    firmware_.resetInPipe();
  }
}

void UnitLink::setAnswering(bool answering) {
  {
    std::lock_guard lock(mutex_);
    answering_ = answering;
  }
  replyReady_.notify_all();
}

bool UnitLink::answering() const {
  std::lock_guard lock(mutex_);
  return answering_;
}

void UnitLink::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  replyReady_.notify_all();
}

void UnitLink::reopen() {
  std::lock_guard lock(mutex_);
  closed_ = false;
}

}  // namespace pelmor::gadget
