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

// Connects to the simulator at `name`. Returns the socket, or -1 when none runs there or the
// peer is not a process of this user.
int connectToSimulator(const std::string& name);

// True when the process at the other end of `fd` runs under this process's user id.
bool peerIsSameUser(int fd);

// Writes all bytes, retrying on EINTR and short writes. False when the peer has gone.
bool writeAll(int fd, const std::vector<std::uint8_t>& bytes);

}  // namespace pelmor::simbus
