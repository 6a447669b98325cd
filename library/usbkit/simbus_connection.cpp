#include "simbus_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "simbus_socket.h"

namespace pelmor::usbkit {

namespace {

constexpr int kFailed = 1;
constexpr int kTimedOut = 2;

}  // namespace

SimbusConnection::SimbusConnection(int fd) : fd_(fd) {}

SimbusConnection::~SimbusConnection() {
  if (fd_ >= 0) ::close(fd_);
}

int SimbusConnection::transfer(std::uint32_t unit, std::uint8_t pipe, Direction direction,
                               std::uint8_t* buffer, std::uint32_t length, std::uint32_t* moved,
                               unsigned timeoutMs) {
  if (moved) *moved = 0;
  // The server drops the whole connection on a message longer than it accepts.
  if ((buffer == nullptr && length > 0) || length > simbus::kMaxPayload) return kFailed;

  PendingTransfer pending{unit};
  std::uint32_t seq = 0;
  {
    std::lock_guard hold(stateMutex_);
    if (closed_ || !liveUnits_.contains(unit)) return kFailed;
    do {
      seq = nextSeq_++;
    } while (seq == 0 || pending_.contains(seq));
    pending_.emplace(seq, &pending);
  }
  // Whatever way this function leaves, the map must no longer point at `pending`.
  struct Unregister {
    SimbusConnection& connection;
    std::uint32_t seq;
    PendingTransfer& pending;
    ~Unregister() {
      std::lock_guard hold(connection.stateMutex_);
      const auto found = connection.pending_.find(seq);
      if (found != connection.pending_.end() && found->second == &pending) {
        connection.pending_.erase(found);
      }
    }
  } unregister{*this, seq, pending};

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  simbus::Message request;
  request.unit = unit;
  request.seq = seq;
  request.pipe = pipe;
  if (direction == Direction::Write) {
    request.type = simbus::MessageType::TransferOut;
    request.data.assign(buffer, buffer + length);
  } else {
    request.type = simbus::MessageType::TransferIn;
    request.length = length;
  }
  if (!send(request)) return kFailed;

  {
    std::unique_lock hold(stateMutex_);
    const bool settled = pending.settled.wait_until(
        hold, deadline, [&] { return pending.outcome != Outcome::Waiting; });
    if (!settled || pending.outcome == Outcome::Cancelled) {
      // Cancelled ones are out of the map already; the seq may not be ours any more.
      if (!settled) pending_.erase(seq);
      hold.unlock();
      // The server keeps an IN request until it has data; withdraw it so that it does not hand
      // the unit's next reply to a transfer nobody waits for. A result already on its way
      // finds no waiting seq and is dropped.
      simbus::Message cancel;
      cancel.type = simbus::MessageType::Cancel;
      cancel.unit = unit;
      cancel.seq = seq;
      send(cancel);
      return settled ? kFailed : kTimedOut;
    }
  }
  // Settled transfers are out of the map: nobody but this thread touches `pending` now.
  if (pending.outcome == Outcome::Failed) return kFailed;
  const simbus::Message& result = pending.result;
  bool complete = result.status == static_cast<std::int32_t>(simbus::TransferStatus::Ok);
  std::uint32_t count = 0;
  if (direction == Direction::Write) {
    count = std::min(result.length, length);
  } else {
    // Never more than the caller asked for; a longer reply is an overflow, as on real USB.
    count = static_cast<std::uint32_t>(std::min<std::size_t>(result.data.size(), length));
    if (count > 0) std::memcpy(buffer, result.data.data(), count);
    if (result.data.size() > length) complete = false;
  }
  if (moved) *moved = count;
  return complete ? 0 : kFailed;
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
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second->unit == unit) {
      fail(*it->second);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

void SimbusConnection::cancelTransfers(std::uint32_t unit) {
  std::lock_guard hold(stateMutex_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second->unit == unit) {
      it->second->outcome = Outcome::Cancelled;
      it->second->settled.notify_one();
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

void SimbusConnection::deliverResult(simbus::Message&& result) {
  std::lock_guard hold(stateMutex_);
  const auto found = pending_.find(result.seq);
  if (found == pending_.end() || found->second->unit != result.unit) return;
  PendingTransfer& pending = *found->second;
  pending_.erase(found);
  pending.result = std::move(result);
  pending.outcome = Outcome::Answered;
  // Under the lock: the condition variable lives on the waiter's stack.
  pending.settled.notify_one();
}

void SimbusConnection::close() {
  {
    std::lock_guard hold(stateMutex_);
    if (closed_) return;
    closed_ = true;
    liveUnits_.clear();
    for (auto& [seq, pending] : pending_) fail(*pending);
    pending_.clear();
  }
  // A writer blocked on a full socket holds writeMutex_; shutting the socket down first makes
  // its write fail so that the lock comes free. Only this thread ever closes fd_.
  ::shutdown(fd_, SHUT_RDWR);
  std::lock_guard hold(writeMutex_);
  ::close(fd_);
  fd_ = -1;
}

void SimbusConnection::fail(PendingTransfer& pending) {
  pending.outcome = Outcome::Failed;
  pending.settled.notify_one();
}

}  // namespace pelmor::usbkit
