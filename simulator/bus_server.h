// The simulator's socket side: one poll loop that accepts clients of this user only, reads
// their frames, hands bus traffic to the hub and control requests to the control commands, and
// writes what they answer without ever blocking on a slow client.
//
// Single-threaded: everything runs on the thread that calls run().
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "bus_hub.h"
#include "control_commands.h"
#include "simbus_protocol.h"
#include "steady_clock.h"
#include "unique_fd.h"
#include "unit_table.h"

namespace pelmor::sim {

class BusServer final : public BusPeers {
 public:
  // Takes the listening socket. The clock is borrowed and must outlive the server.
  // `externalClockHz` is the external clock rate of units that the control adds.
  BusServer(UniqueFd listener, const firmware::SteadyClock& clock, double externalClockHz,
            bool verbose);

  BusHub& hub() { return hub_; }
  // Serves until a control client asks to quit or `stopFd` becomes readable (a signalfd for
  // SIGINT and SIGTERM). Then it hands out the replies already queued, as far as the clients
  // take them within a moment, and closes every connection.
  void run(int stopFd);

  void send(ClientId client, const simbus::Message& message) override;

 private:
  struct Connection {
    UniqueFd fd;
    std::optional<simbus::Role> role;  // set by Hello
    simbus::FrameReader reader;
    std::vector<std::uint8_t> outbox;
    std::size_t sent = 0;  // bytes of outbox already written
    bool dropping = false;
  };

  void acceptClients();
  void readFrom(ClientId id, Connection& connection);
  void dispatch(ClientId id, Connection& connection, const simbus::Message& message);
  void flush(Connection& connection);
  void flushAll();
  void drop(Connection& connection, const char* why);
  void removeDropped();
  void flushBeforeExit();

  UniqueFd listener_;
  bool verbose_;
  UnitTable units_;
  BusHub hub_;
  ControlCommands control_;
  std::map<ClientId, Connection> connections_;
  ClientId lastClientId_ = 0;
  bool quitting_ = false;
};

}  // namespace pelmor::sim
