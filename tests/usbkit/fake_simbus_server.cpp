#include "fake_simbus_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "recording_events.h"
#include "simbus_socket.h"

namespace pelmor::usbkit::testing {

namespace {

// Waits for `fd` to turn readable; false when the safety deadline passed first.
bool waitReadable(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kSafetyDeadline;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

std::string uniqueBusName() {
  static std::atomic<unsigned> counter{0};
  return "pelmor-test.usbkit." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

FakeBusClient::~FakeBusClient() {
  hangUp();
}

std::optional<simbus::Message> FakeBusClient::receive() {
  for (;;) {
    if (auto message = reader_.next()) return message;
    if (fd_ < 0 || reader_.failed() || !waitReadable(fd_)) return std::nullopt;
    std::uint8_t chunk[4096];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    reader_.feed(chunk, static_cast<std::size_t>(got));
  }
}

bool FakeBusClient::waitForHangUp() {
  for (;;) {
    if (fd_ < 0 || !waitReadable(fd_)) return false;
    std::uint8_t chunk[4096];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got == 0) return true;
    if (got < 0 && errno != EINTR) return errno == ECONNRESET;
  }
}

void FakeBusClient::send(const simbus::Message& message) {
  sendRaw(simbus::encode(message));
}

void FakeBusClient::sendRaw(const std::vector<std::uint8_t>& bytes) {
  if (fd_ >= 0) simbus::writeAll(fd_, bytes);
}

void FakeBusClient::attach(std::uint32_t unit) {
  simbus::Message message;
  message.type = simbus::MessageType::Attach;
  message.unit = unit;
  send(message);
}

void FakeBusClient::detach(std::uint32_t unit) {
  simbus::Message message;
  message.type = simbus::MessageType::Detach;
  message.unit = unit;
  send(message);
}

void FakeBusClient::sendResult(std::uint32_t unit, std::uint32_t seq, simbus::TransferStatus status,
                               std::uint32_t length, std::vector<std::uint8_t> data) {
  simbus::Message message;
  message.type = simbus::MessageType::TransferResult;
  message.unit = unit;
  message.seq = seq;
  message.status = static_cast<std::int32_t>(status);
  message.length = length;
  message.data = std::move(data);
  send(message);
}

void FakeBusClient::hangUp() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

FakeSimbusServer::FakeSimbusServer(std::string busName)
    : busName_(std::move(busName)), listenFd_(simbus::listenForClients(busName_)) {}

FakeSimbusServer::~FakeSimbusServer() {
  if (listenFd_ >= 0) ::close(listenFd_);
}

std::unique_ptr<FakeBusClient> FakeSimbusServer::accept() {
  if (listenFd_ < 0 || !waitReadable(listenFd_)) return nullptr;
  const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<FakeBusClient>(fd);
}

}  // namespace pelmor::usbkit::testing
