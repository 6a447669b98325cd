// The server end of the simulator bus, driven step by step by a test: it accepts a client,
// reads what the client sends and answers what the test tells it to.
//
// A bus client may open one more connection per unit for its transfers (role Transfers). The
// fake takes those in as they come and shows the test one stream: receive() gives the next
// message from any of them, and a result goes back on the connection its request came on. So
// that requests of different connections never share a seq, a unit connection's seqs are shown
// with its number in the top byte (the first unit connection 1 << 24, and so on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus_name.h"
#include "simbus_protocol.h"

namespace pelmor::usbkit::testing {

using pelmor::testing::uniqueBusName;

class FakeSimbusServer;

// One accepted client connection, with the unit connections it opens. Used by one test thread
// at a time; the server must outlive its receive calls.
class FakeBusClient {
 public:
  FakeBusClient(int fd, FakeSimbusServer* server, std::vector<int> unitLinks);
  ~FakeBusClient();
  FakeBusClient(const FakeBusClient&) = delete;
  FakeBusClient& operator=(const FakeBusClient&) = delete;

  // The next message from the client or one of its unit connections; empty when the client
  // hung up, sent garbage or the safety deadline passed.
  std::optional<simbus::Message> receive();
  // True when the client closed its main connection before sending anything more on it.
  bool waitForHangUp();
  // How many unit connections have said Hello so far.
  std::size_t unitLinks() const { return links_.size() - 1; }

  void send(const simbus::Message& message);
  // On the main connection, or on unit connection `link` (from 1).
  void sendRaw(const std::vector<std::uint8_t>& bytes, std::size_t link = 0);
  void attach(std::uint32_t unit);
  void detach(std::uint32_t unit);
  void sendResult(std::uint32_t unit, std::uint32_t seq, simbus::TransferStatus status,
                  std::uint32_t length, std::vector<std::uint8_t> data = {});
  // Drops the connection and every unit connection, as a simulator that exits does.
  void hangUp();
  // Drops unit connection `index` (from 1) alone.
  void hangUpUnitLink(std::size_t index);

 private:
  struct Link {
    int fd = -1;
    simbus::FrameReader reader;
  };
  void adopt(int fd);
  // Reads what link `index` has; false when it hung up or sent garbage.
  bool readFrom(std::size_t index);

  FakeSimbusServer* server_;
  std::vector<Link> links_;  // [0] the main connection, then the unit connections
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

  // Waits for the next client; null when none came before the safety deadline. Unit
  // connections that come first (left over from an earlier client) go to the new client.
  std::unique_ptr<FakeBusClient> accept();

 private:
  friend class FakeBusClient;
  // A connection waiting to be accepted and what its Hello says; the Hello of a unit
  // connection is read, any other is left for the client's first receive().
  struct Accepted {
    int fd = -1;
    bool unitLink = false;
  };
  std::optional<Accepted> acceptOne();

  std::string busName_;
  int listenFd_;
  std::vector<int> spareLinks_;
  std::vector<int> pendingClients_;  // main connections a client's receive() came upon
};

}  // namespace pelmor::usbkit::testing
