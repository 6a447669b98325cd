#include "simbus_unit_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "simbus_results.h"
#include "simbus_socket.h"

namespace pelmor::usbkit {

namespace {

// Room for the largest reply (a D of 65,535 bytes) with its frame and a stale result before it.
constexpr std::size_t kReceiveRoom = 160 * 1024;

}  // namespace

using simbus_results::kFailed;
using simbus_results::kOk;
using simbus_results::kTimedOut;

std::unique_ptr<SimbusUnitSocket> SimbusUnitSocket::open(const std::string& busName,
                                                         std::uint32_t unit) {
  const int fd = simbus::connectToSimulator(busName);
  if (fd < 0) return nullptr;
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<SimbusUnitSocket> socket(new SimbusUnitSocket(fd, wakeFd, unit));
  simbus::Message hello;
  hello.type = simbus::MessageType::Hello;
  hello.role = simbus::Role::Transfers;
  simbus::encode(hello, socket->out_);
  if (!socket->sendOut()) return nullptr;
  return socket;
}

SimbusUnitSocket::SimbusUnitSocket(int fd, int wakeFd, std::uint32_t unit)
    : fd_(fd), wakeFd_(wakeFd), unit_(unit), in_(kReceiveRoom) {
  out_.reserve(256);
}

SimbusUnitSocket::~SimbusUnitSocket() {
  ::close(fd_);
  ::close(wakeFd_);
}

int SimbusUnitSocket::transfer(std::uint8_t pipe, Direction direction, std::uint8_t* buffer,
                               std::uint32_t length, std::uint32_t* moved, unsigned timeoutMs) {
  if (moved) *moved = 0;
  if (!simbus_results::acceptable(buffer, length) || gone_.load(std::memory_order_acquire)) {
    return kFailed;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  Request write;
  Request read;
  Request& request = direction == Direction::Write ? write : read;
  request.seq = freshSeq();
  out_.clear();
  if (direction == Direction::Write) {
    simbus::appendTransferOut(unit_, write.seq, pipe, buffer, length, out_);
  } else {
    read.buffer = buffer;
    read.length = length;
    simbus::appendTransferIn(unit_, read.seq, pipe, length, out_);
  }
  const End end = run(write, read, deadline);
  if (end == End::TimedOut) return kTimedOut;
  if (end != End::Answered) return kFailed;
  if (moved) *moved = std::min(request.moved, length);
  return simbus_results::transferResult(request);
}

ExchangeResult SimbusUnitSocket::exchange(std::uint8_t outPipe, const std::uint8_t* out,
                                          std::uint32_t outLength, std::uint8_t inPipe,
                                          std::uint8_t* in, std::uint32_t inLength,
                                          unsigned timeoutMs) {
  if (!simbus_results::acceptable(out, outLength) || !simbus_results::acceptable(in, inLength) ||
      gone_.load(std::memory_order_acquire)) {
    return {kFailed, kFailed, 0};
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  Request write;
  Request read;
  write.seq = freshSeq();
  read.seq = freshSeq();
  read.buffer = in;
  read.length = inLength;
  // One write for both: the server handles them in order, so the unit sees the command before
  // the request for its reply.
  out_.clear();
  simbus::appendTransferOut(unit_, write.seq, outPipe, out, outLength, out_);
  simbus::appendTransferIn(unit_, read.seq, inPipe, inLength, out_);
  const End end = run(write, read, deadline);
  return simbus_results::exchangeResult(end == End::Answered, end == End::TimedOut, write, read);
}

void SimbusUnitSocket::resetPipe(std::uint8_t pipe) {
  if (gone_.load(std::memory_order_acquire)) return;
  simbus::Message reset;
  reset.type = simbus::MessageType::PipeReset;
  reset.unit = unit_;
  reset.pipe = pipe;
  out_.clear();
  simbus::encode(reset, out_);
  if (!sendOut()) breakDown();
}

void SimbusUnitSocket::cancelTransfers() {
  cancels_.fetch_add(1, std::memory_order_acq_rel);
  const std::uint64_t one = 1;
  // Cannot fail short of a counter overflow; a wake-up that nobody waits for is read later.
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void SimbusUnitSocket::markGone(bool connectionLost) {
  gone_.store(true, std::memory_order_release);
  if (connectionLost) ::shutdown(fd_, SHUT_RDWR);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

std::uint32_t SimbusUnitSocket::freshSeq() {
  if (nextSeq_ == 0) nextSeq_ = 1;
  return nextSeq_++;
}

SimbusUnitSocket::End SimbusUnitSocket::run(Request& write, Request& read,
                                            std::chrono::steady_clock::time_point deadline) {
  const std::uint64_t cancelsBefore = cancels_.load(std::memory_order_acquire);
  if (!sendOut()) {
    breakDown();
    lookForRefusal();
    return End::Broken;
  }
  for (;;) {
    if (takeResults(write, read)) {
      // A failed write leaves its read outstanding.
      withdraw(read);
      return End::Answered;
    }
    if (broken()) {
      lookForRefusal();
      return End::Broken;
    }
    // A gone unit's requests were answered or dropped by the server: nothing to withdraw.
    if (gone_.load(std::memory_order_acquire)) return End::Gone;
    if (cancels_.load(std::memory_order_acquire) != cancelsBefore) {
      withdraw(read);
      return End::Cancelled;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      withdraw(read);
      return End::TimedOut;
    }
    if (!receive(deadline)) {
      breakDown();
      lookForRefusal();
      return End::Broken;
    }
  }
}

void SimbusUnitSocket::lookForRefusal() {
  // Only a socket that never had an answer can have been refused: nothing else is read here.
  if (refused() || answeredOnce_) return;
  for (;;) {
    if (in_.size() - inEnd_ < kReceiveRoom / 2) in_.resize(in_.size() + kReceiveRoom);
    const ssize_t got = ::recv(fd_, in_.data() + inEnd_, in_.size() - inEnd_, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    inEnd_ += static_cast<std::size_t>(got);
  }
  for (std::size_t at = inBegin_; inEnd_ - at >= 4;) {
    const auto length = simbus::framePayloadLength(in_.data() + at, inEnd_ - at);
    if (!length || *length == 0 || inEnd_ - at - 4 < *length) return;
    if (in_[at + 4] == static_cast<std::uint8_t>(simbus::MessageType::Refused)) {
      refused_.store(true, std::memory_order_release);
      return;
    }
    at += 4 + *length;
  }
}

bool SimbusUnitSocket::takeResults(Request& write, Request& read) {
  for (;;) {
    const std::size_t have = inEnd_ - inBegin_;
    const auto length = simbus::framePayloadLength(in_.data() + inBegin_, have);
    if (!length || (*length != 0 && have - 4 < *length)) break;
    if (*length == 0) {
      breakDown();
      return false;
    }
    if (in_[inBegin_ + 4] == static_cast<std::uint8_t>(simbus::MessageType::Refused)) {
      // A simulator refuses a connection as it accepts it, before it reads any request; one
      // that served the socket before and refuses it now may have acted on this request.
      if (!answeredOnce_) refused_.store(true, std::memory_order_release);
      inBegin_ += 4 + *length;
      breakDown();
      return false;
    }
    bool malformed = false;
    const auto result = simbus::viewTransferResult(in_.data() + inBegin_ + 4, *length, malformed);
    inBegin_ += 4 + *length;
    if (malformed) {
      breakDown();
      return false;
    }
    // Only results travel here; one with a seq not waited for is of a transfer given up.
    if (!result || result->unit != unit_) continue;
    answeredOnce_ = true;
    if (write.seq != 0 && !write.answered && result->seq == write.seq) {
      write.answered = true;
      write.status = result->status;
      write.moved = result->length;
      // The read's result follows; a failed write ends the exchange.
      if (result->status == kOk && read.seq != 0) continue;
      return true;
    }
    if (read.seq != 0 && !read.answered && result->seq == read.seq) {
      read.answered = true;
      read.status = result->status;
      // Never more than the caller asked for; a longer reply is an overflow, as on real USB.
      const std::uint32_t count = std::min(result->dataSize, read.length);
      if (count > 0) std::memcpy(read.buffer, result->data, count);
      read.moved = count;
      read.overflow = result->dataSize > read.length;
      // A reply means the command got through, whatever became of the write's own result.
      if (write.seq != 0 && !write.answered) {
        write.answered = true;
        write.status = kOk;
      }
      return true;
    }
  }
  if (inBegin_ == inEnd_) inBegin_ = inEnd_ = 0;
  return false;
}

bool SimbusUnitSocket::receive(std::chrono::steady_clock::time_point deadline) {
  // Room for the whole of the frame under way, the unread bytes moved to the front first.
  const auto length = simbus::framePayloadLength(in_.data() + inBegin_, inEnd_ - inBegin_);
  const std::size_t frame = length ? 4 + std::size_t{*length} : 0;
  if (inBegin_ > 0 && (in_.size() - inEnd_ < kReceiveRoom / 2 || in_.size() - inBegin_ < frame)) {
    std::memmove(in_.data(), in_.data() + inBegin_, inEnd_ - inBegin_);
    inEnd_ -= inBegin_;
    inBegin_ = 0;
  }
  if (in_.size() < frame) in_.resize(frame);
  if (inEnd_ == in_.size()) in_.resize(in_.size() * 2);

  const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                             std::chrono::steady_clock::duration::zero());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                         static_cast<long>(ns % 1'000'000'000)};
  pollfd watched[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  const int ready = ::ppoll(watched, 2, &timeout, nullptr);
  if (ready < 0) return errno == EINTR;
  if (watched[1].revents != 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count);
  }
  if (watched[0].revents == 0) return true;
  const ssize_t got = ::recv(fd_, in_.data() + inEnd_, in_.size() - inEnd_, MSG_DONTWAIT);
  if (got > 0) {
    inEnd_ += static_cast<std::size_t>(got);
    return true;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  return false;  // the simulator hung up, or the socket was shut down
}

void SimbusUnitSocket::withdraw(const Request& read) {
  // Only a read waits at the server (a write is answered as it arrives).
  if (read.seq == 0 || read.answered) return;
  simbus::Message cancel;
  cancel.type = simbus::MessageType::Cancel;
  cancel.unit = unit_;
  cancel.seq = read.seq;
  out_.clear();
  simbus::encode(cancel, out_);
  if (!sendOut()) breakDown();
}

bool SimbusUnitSocket::sendOut() {
  return simbus::writeAll(fd_, out_);
}

void SimbusUnitSocket::breakDown() {
  broken_.store(true, std::memory_order_release);
}

}  // namespace pelmor::usbkit
