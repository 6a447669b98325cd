// The server end of the simulator bus, driven step by step by a test: it accepts a client,
// reads what the client sends and answers what the test tells it to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simbus_protocol.h"

namespace pelmor::usbkit::testing {

// A bus name that no other test, test process or real simulator uses.
std::string uniqueBusName();

// One accepted client connection. Used by one test thread at a time.
class FakeBusClient {
 public:
  explicit FakeBusClient(int fd) : fd_(fd) {}
  ~FakeBusClient();
  FakeBusClient(const FakeBusClient&) = delete;
  FakeBusClient& operator=(const FakeBusClient&) = delete;

  // The next message from the client; empty when the client hung up, sent garbage or the
  // safety deadline passed.
  std::optional<simbus::Message> receive();
  // True when the client closed its end before sending anything more.
  bool waitForHangUp();

  void send(const simbus::Message& message);
  void sendRaw(const std::vector<std::uint8_t>& bytes);
  void attach(std::uint32_t unit);
  void detach(std::uint32_t unit);
  void sendResult(std::uint32_t unit, std::uint32_t seq, simbus::TransferStatus status,
                  std::uint32_t length, std::vector<std::uint8_t> data = {});
  // Drops the connection, as a simulator that exits does.
  void hangUp();

 private:
  int fd_;
  simbus::FrameReader reader_;
};

// Listens on its own bus name (or a given one, to come back where an earlier one was).
class FakeSimbusServer {
 public:
  FakeSimbusServer() : FakeSimbusServer(uniqueBusName()) {}
  explicit FakeSimbusServer(std::string busName);
  ~FakeSimbusServer();
  FakeSimbusServer(const FakeSimbusServer&) = delete;
  FakeSimbusServer& operator=(const FakeSimbusServer&) = delete;

  const std::string& busName() const { return busName_; }
  bool listening() const { return listenFd_ >= 0; }

  // Waits for the next client; null when none came before the safety deadline.
  std::unique_ptr<FakeBusClient> accept();

 private:
  std::string busName_;
  int listenFd_;
};

}  // namespace pelmor::usbkit::testing
