#include "unit_ports.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace pelmor::redir {

UnitPorts::UnitPorts(const firmware::SteadyClock& clock, const std::vector<RedirUnitOptions>& units,
                     std::ostream* log, Listener listener)
    : clock_(clock), listener_(std::move(listener)) {
  for (const auto& options : units) {
    Port port;
    port.socketPath = options.socketPath;
    port.unit = std::make_unique<RedirUnit>(clock, options.setup, log, serial(ports_.size()));
    ports_.push_back(std::move(port));
  }
}

std::string UnitPorts::label(std::size_t index) {
  return "u" + std::to_string(index + 1);
}

std::string UnitPorts::serial(std::size_t index) {
  char text[16];
  std::snprintf(text, sizeof text, "RDR%04zu", index + 1);
  return text;
}

std::size_t UnitPorts::find(const std::string& name) const {
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    if (label(i) == name) return i;
  }
  unsigned id = 0;
  const auto result = std::from_chars(name.data(), name.data() + name.size(), id);
  if (name.empty() || result.ec != std::errc() || result.ptr != name.data() + name.size()) {
    return ports_.size();
  }
  for (std::size_t i = ports_.size(); i-- > 0;) {
    if (ports_[i].unit->setup().deviceId == id) return i;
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
  port.wanted = false;
  if (!port.unit->attached()) return;
  port.unit->detach();
  linesChanged(index, clock_.nowNs());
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
  linesChanged(index, clock_.nowNs());
  listener_(index, false);
}

void UnitPorts::wire(sim::Wire kind, std::size_t from, std::size_t to) {
  Port& port = ports_[to];
  if (kind == sim::Wire::Clock) {
    port.clockFrom = from;
    if (firmware::UnitFirmware* target = port.unit->firmware()) {
      target->setClockWire(clockOf(from));
    }
  } else {
    port.triggerFrom = from;
    const firmware::UnitFirmware* source = ports_[from].unit->firmware();
    ports_[from].d0High = source != nullptr && source->lineLevel(0);
  }
}

bool UnitPorts::unwire(sim::Wire kind, std::size_t to) {
  Port& port = ports_[to];
  std::optional<std::size_t>& from = kind == sim::Wire::Clock ? port.clockFrom : port.triggerFrom;
  if (!from) return false;
  from.reset();
  if (firmware::UnitFirmware* target = port.unit->firmware();
      target != nullptr && kind == sim::Wire::Clock) {
    target->setClockWire(std::nullopt);
  }
  return true;
}

std::optional<std::size_t> UnitPorts::wiredFrom(sim::Wire kind, std::size_t index) const {
  return kind == sim::Wire::Clock ? ports_[index].clockFrom : ports_[index].triggerFrom;
}

void UnitPorts::poweredOn(std::size_t index) {
  Port& port = ports_[index];
  firmware::UnitFirmware* unit = port.unit->firmware();
  unit->setLinesChanged([this, index](std::int64_t nowNs) { linesChanged(index, nowNs); });
  if (port.clockFrom) unit->setClockWire(clockOf(*port.clockFrom));
  linesChanged(index, clock_.nowNs());
}

firmware::ClockEdges UnitPorts::clockOf(std::size_t index) {
  const firmware::UnitFirmware* unit = ports_[index].unit->firmware();
  return unit != nullptr ? unit->clockOutput() : firmware::ClockEdges{};
}

void UnitPorts::linesChanged(std::size_t source, std::int64_t nowNs) {
  const firmware::ClockEdges clock = clockOf(source);
  const firmware::UnitFirmware* sourceUnit = ports_[source].unit->firmware();
  const bool d0High = sourceUnit != nullptr && sourceUnit->lineLevel(0);
  const bool d0Edge = d0High != ports_[source].d0High;
  ports_[source].d0High = d0High;
  for (Port& port : ports_) {
    firmware::UnitFirmware* unit = port.unit->firmware();
    if (unit == nullptr) continue;
    if (port.clockFrom == source) unit->setClockWire(clock, nowNs);
    if (d0Edge && port.triggerFrom == source) {
      unit->fireEdge(d0High ? firmware::Edge::Rising : firmware::Edge::Falling, nowNs);
    }
  }
}

bool UnitPorts::connect(Port& port, std::size_t index, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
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
  poweredOn(index);
  listener_(index, true);
  return true;
}

}  // namespace pelmor::redir
