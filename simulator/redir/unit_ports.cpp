/*
 * Keeps the wish to have a unit plugged apart from whether it is connected. plug() and
 * retryPlugs() both go through connect(), which opens the socket, hands it to the unit and tells
 * the listener; unplug() and service() report the end. A unit whose peer closed stays wanted and
 * returns only when retryPlugs() is called again.
 */
#include "unit_ports.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace pelmor::redir {

UnitPorts::UnitPorts(const firmware::SteadyClock& clock, const std::vector<RedirUnitOptions>& units,
                     std::ostream* log, Listener listener)
    : listener_(std::move(listener)) {
  for (const auto& options : units) {
    ports_.push_back({options.socketPath, std::make_unique<RedirUnit>(clock, options.setup, log)});
  }
}

std::string UnitPorts::label(std::size_t index) {
  return "u" + std::to_string(index + 1);
}

std::size_t UnitPorts::find(const std::string& wanted) const {
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    if (label(i) == wanted) return i;
  }
  return ports_.size();
}

bool UnitPorts::plug(std::size_t index, std::string& error) {
  Port& port = ports_[index];
  if (port.unit->attached()) return true;
  // A failure also withdraws an earlier plugWhenReady().
  port.wanted = connect(port, index, error);
  return port.wanted;
}

void UnitPorts::unplug(std::size_t index) {
  Port& port = ports_[index];
  // Cleared before the check, so a unit still waiting for its peer is no longer retried.
  port.wanted = false;
  if (!port.unit->attached()) return;
  port.unit->detach();
  listener_(index, false);
}

bool UnitPorts::retryPlugs() {
  bool all = true;
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    Port& port = ports_[i];
    if (!port.wanted || port.unit->attached()) continue;
    std::string ignored;
    // connect() stands on the left so that one failure does not short-circuit the attempts for
    // later ports.
    all = connect(port, i, ignored) && all;
  }
  return all;
}

void UnitPorts::service(std::size_t index) {
  Port& port = ports_[index];
  if (port.unit->service()) return;
  // Pulled out by a fault: it stays out, as pelmor-sim's units do, until plugged again.
  if (port.unit->leftByItself()) port.wanted = false;
  listener_(index, false);
}

bool UnitPorts::connect(Port& port, std::size_t index, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminator: with the 108 bytes Linux provides, 107 characters
  // still fit.
  if (port.socketPath.size() >= sizeof(address.sun_path)) {
    error = "socket path too long: " + port.socketPath;
    return false;
  }
  std::memcpy(address.sun_path, port.socketPath.c_str(), port.socketPath.size() + 1);
  sim::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket ||
      ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    error = "cannot connect to " + port.socketPath + ": " + std::strerror(errno);
    return false;
  }
  port.unit->attach(std::move(socket));
  port.wanted = true;
  listener_(index, true);
  return true;
}

}  // namespace pelmor::redir
