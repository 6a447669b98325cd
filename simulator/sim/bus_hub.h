// What the simulator bus means, apart from sockets: bus clients see units attach and detach,
// OUT transfers go to a unit's firmware, IN transfers wait until the unit has a reply.
//
// Not thread-safe: the simulator's event loop (or a test) drives the hub.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "simbus_protocol.h"
#include "unit_table.h"

namespace pelmor::sim {

using ClientId = std::uint64_t;

// Where the hub's messages go; the server queues them on the client's connection.
class BusPeers {
 public:
  virtual ~BusPeers() = default;
  virtual void send(ClientId client, const simbus::Message& message) = 0;
};

class BusHub {
 public:
  // Both borrowed; they must outlive the hub.
  BusHub(UnitTable& units, BusPeers& peers) : units_(units), peers_(peers) {}

  // A bus client said Hello: it gets Attach for every plugged unit at once.
  void busClientJoined(ClientId client);
  // Its pending IN transfers are dropped.
  void clientLeft(ClientId client);
  // TransferOut, TransferIn, Cancel, PipeReset. False for any other message type, which a bus
  // client has no business sending.
  bool handle(ClientId client, const simbus::Message& message);

  // Plugging, for the control: bus clients see Attach and Detach; IN transfers pending on an
  // unplugged unit answer NoDevice.
  SimUnit& addUnit(const firmware::UnitSetup& setup);
  bool plug(SimUnit& unit);
  bool unplug(SimUnit& unit);

  UnitTable& units() { return units_; }

 private:
  struct PendingIn {
    ClientId client;
    std::uint32_t unit;
    std::uint32_t seq;
    std::uint32_t length;
  };

  void transferOut(ClientId client, const simbus::Message& message);
  void transferIn(ClientId client, const simbus::Message& message);
  void cancel(ClientId client, const simbus::Message& message);
  void pipeReset(const simbus::Message& message);
  // After an OUT transfer: the unit may have detached itself, or have replies for waiters.
  void settle(SimUnit& unit);
  // Answers the unit's pending IN transfers, oldest first, while it has something to say.
  void serve(SimUnit& unit);
  void broadcast(simbus::MessageType type, std::uint32_t busNumber);
  void reply(ClientId client, std::uint32_t unit, std::uint32_t seq, simbus::TransferStatus status,
             std::uint32_t length, std::vector<std::uint8_t> data = {});

  UnitTable& units_;
  BusPeers& peers_;
  std::vector<ClientId> busClients_;
  std::deque<PendingIn> pending_;  // every unit's, in arrival order
};

}  // namespace pelmor::sim
