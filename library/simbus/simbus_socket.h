// The simulator bus's rendezvous: an abstract-namespace Unix stream socket named from the user
// id, open only to processes of the same user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pelmor::simbus {

// The abstract socket name (without its leading NUL) of a user's simulator.
std::string socketName(uid_t uid);
// The environment variable that names another simulator bus.
inline constexpr const char* kBusVariable = "PELMOR_SIM_BUS";

// The address that the library and pelmor-sim use unless told otherwise: the value of
// PELMOR_SIM_BUS when it is set and not empty, else this user's socketName.
std::string defaultBusName();

// Listens on the abstract address `name`. Returns the socket, or -1 with errno set
// (EADDRINUSE when a simulator already runs there).
int listenForClients(const std::string& name);

// Why connectToSimulator found no simulator to talk to.
enum class ConnectFailure : std::uint8_t {
  None,          // connected
  NotListening,  // no simulator listens at the name
  Busy,          // one listens, but its queue of connections waiting to be taken is full
  OtherUser,     // the process that listens there runs under another user
  Failed,        // the name does not fit, or the system refused a socket
};

// Connects to the simulator at `name`. Returns the socket, or -1 when none runs there or the
// peer is not a process of this user; `why`, when given, says which.
int connectToSimulator(const std::string& name, ConnectFailure* why = nullptr);

// True when the process at the other end of `fd` runs under this process's user id.
bool peerIsSameUser(int fd);

// Writes all bytes, retrying on EINTR and short writes. False when the peer has gone.
bool writeAll(int fd, const std::vector<std::uint8_t>& bytes);

}  // namespace pelmor::simbus
