// The simulator's socket side: one poll loop that accepts clients of this user only, reads
// their frames, hands bus traffic to the hub and control requests to the control commands, and
// writes what they answer without ever blocking on a slow client.
//
// Its guards: at most a limit of connections (and never more than its descriptors allow), a
// bound on the bytes that the unfinished frames of all clients together may hold, and a
// refusal that the client reads (a Refused frame) whenever it closes a connection of its own
// accord.
//
// Single-threaded: everything runs on the thread that calls run().
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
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
  // `externalClockHz` is the external clock rate of units that the control adds. `maxClients`
  // 0 takes the most that the process's descriptor limit leaves room for.
  BusServer(UniqueFd listener, const firmware::SteadyClock& clock, double externalClockHz,
            bool verbose, std::size_t maxClients = 0);

  // The connections served at once, at most.
  std::size_t maxClients() const { return maxClients_; }
  // What the unfinished frames of all clients together may hold.
  static constexpr std::size_t kMaxUnfinishedBytes = 4u << 20;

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
    std::size_t sent = 0;        // bytes of outbox already written
    std::size_t unfinished = 0;  // the reader's bytes counted in unfinishedBytes_
    bool dropping = false;
  };

  void acceptClients();
  // Tells a connection not (or no longer) served why, as far as it takes it at once, and
  // closes it.
  void refuse(UniqueFd fd, simbus::RefusalReason reason, const std::string& text);
  void refuse(Connection& connection, simbus::RefusalReason reason, const std::string& text);
  std::string tooManyClientsText() const;
  void readFrom(ClientId id, Connection& connection);
  void dispatch(ClientId id, Connection& connection, const simbus::Message& message);
  void flush(Connection& connection);
  void flushAll();
  void drop(Connection& connection, const char* why);
  void removeDropped();
  void flushBeforeExit();

  UniqueFd listener_;
  bool verbose_;
  std::size_t maxClients_;
  // Held open so that, at the descriptor limit, one is free to accept a client with and tell
  // it that it is refused; without it the waiting client would wake the poll loop for ever.
  UniqueFd spareFd_;
  // Set when even the spare descriptor is gone: the listener is not watched until a
  // connection closes.
  bool listenerPaused_ = false;
  std::size_t unfinishedBytes_ = 0;
  UnitTable units_;
  BusHub hub_;
  ControlCommands control_;
  std::map<ClientId, Connection> connections_;
  ClientId lastClientId_ = 0;
  bool quitting_ = false;
};

}  // namespace pelmor::sim
