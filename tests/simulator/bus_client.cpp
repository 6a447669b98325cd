#include "bus_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "simbus_socket.h"

namespace pelmor::sim::testing {
namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

BusClient::BusClient(const std::string& busName, simbus::Role role)
    : fd_(simbus::connectToSimulator(busName)) {
  if (!fd_) return;
  simbus::Message hello;
  hello.type = simbus::MessageType::Hello;
  hello.role = role;
  send(hello);
}

void BusClient::send(const simbus::Message& message) {
  sendRaw(simbus::encode(message));
}

void BusClient::sendRaw(const std::vector<std::uint8_t>& bytes) {
  if (fd_) simbus::writeAll(fd_.get(), bytes);
}

void BusClient::transferOut(std::uint32_t unit, std::uint32_t seq, std::string_view commandText) {
  simbus::Message message;
  message.type = simbus::MessageType::TransferOut;
  message.unit = unit;
  message.seq = seq;
  message.pipe = 0x01;
  // Built as a string: g++ 12 at -O2 warns falsely on inserting into a one-byte vector.
  const std::string framed = '\x02' + std::string(commandText) + '\x03';
  message.data.assign(framed.begin(), framed.end());
  send(message);
}

void BusClient::transferIn(std::uint32_t unit, std::uint32_t seq, std::uint32_t length) {
  simbus::Message message;
  message.type = simbus::MessageType::TransferIn;
  message.unit = unit;
  message.seq = seq;
  message.pipe = 0x82;
  message.length = length;
  send(message);
}

void BusClient::cancel(std::uint32_t unit, std::uint32_t seq) {
  simbus::Message message;
  message.type = simbus::MessageType::Cancel;
  message.unit = unit;
  message.seq = seq;
  send(message);
}

void BusClient::pipeReset(std::uint32_t unit, std::uint8_t pipe) {
  simbus::Message message;
  message.type = simbus::MessageType::PipeReset;
  message.unit = unit;
  message.pipe = pipe;
  send(message);
}

std::optional<simbus::Message> BusClient::next() {
  const auto deadline = Clock::now() + kSafetyDeadline;
  while (fd_) {
    if (auto message = reader_.next()) return message;
    if (reader_.failed()) return std::nullopt;
    pollfd fd{fd_.get(), POLLIN, 0};
    if (poll(&fd, 1, millisecondsLeft(deadline)) <= 0) return std::nullopt;
    std::uint8_t buffer[65536];
    const ssize_t n = recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fd_.reset();
      return std::nullopt;
    }
    reader_.feed(buffer, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::optional<simbus::Message> BusClient::waitRefused() {
  while (auto message = next()) {
    if (message->type == simbus::MessageType::Refused) return message;
  }
  return std::nullopt;
}

bool BusClient::waitClosed() {
  while (next()) {
  }
  return !fd_;
}

bool BusClient::leave() {
  if (fd_) ::shutdown(fd_.get(), SHUT_WR);
  return waitClosed();
}

}  // namespace pelmor::sim::testing
