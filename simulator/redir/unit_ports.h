// The units of one pelmor-redir, each with the socket of its usbredir peer and whether it
// should be plugged. Plugging connects to the socket; unplugging closes the connection. A unit
// that should be plugged but is not connected (the peer not listening yet, or it closed the
// connection) is connected again by retryPlugs().
//
// Not thread-safe: the server's poll loop (or a test) drives it.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "redir_options.h"
#include "redir_unit.h"
#include "steady_clock.h"

namespace pelmor::redir {

class UnitPorts {
 public:
  // Told each time a unit connects (true) or its connection ends (false).
  using Listener = std::function<void(std::size_t index, bool plugged)>;

  // The clock is borrowed and must outlive the ports; so must `log` (null: no log).
  UnitPorts(const firmware::SteadyClock& clock, const std::vector<RedirUnitOptions>& units,
            std::ostream* log, Listener listener);

  std::size_t size() const { return ports_.size(); }
  // "u1" for index 0, and so on; the index of a label, or size() when there is none.
  static std::string label(std::size_t index);
  std::size_t find(const std::string& label) const;
  RedirUnit& unit(std::size_t index) { return *ports_[index].unit; }

  // Connects now. False, with `error` set, when the peer does not accept; the unit is then
  // not plugged and not retried.
  bool plug(std::size_t index, std::string& error);
  void unplug(std::size_t index);
  // Marks a unit to be plugged by the next retryPlugs() (its peer may not listen yet).
  void plugWhenReady(std::size_t index) { ports_[index].wanted = true; }
  // Connects the units that should be plugged and are not; quietly leaves those whose peer
  // does not listen yet for the next call. True when every such unit is connected.
  bool retryPlugs();

  // Services the connection of a unit that poll reported ready.
  void service(std::size_t index);

 private:
  struct Port {
    std::string socketPath;
    std::unique_ptr<RedirUnit> unit;
    bool wanted = false;
  };
  bool connect(Port& port, std::size_t index, std::string& error);

  std::vector<Port> ports_;
  Listener listener_;
};

}  // namespace pelmor::redir
