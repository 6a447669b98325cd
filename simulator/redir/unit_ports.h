// The units of one pelmor-redir, each with the socket of its usbredir peer and whether it
// should be plugged. Plugging connects to the socket; unplugging closes the connection. A unit
// that should be plugged but is not connected (the peer not listening yet, or it closed the
// connection) is connected again by retryPlugs().
//
// The units are wired together as pelmor-sim's are: one unit's D1 clock output may feed other
// units' external clock inputs, its D0 their external-trigger inputs. A wire stays through
// unplugging; an unplugged unit drives nothing.
//
// Not thread-safe: the server's poll loop (or a test) drives it.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "redir_options.h"
#include "redir_unit.h"
#include "steady_clock.h"
#include "unit_table.h"

namespace pelmor::redir {

class UnitPorts {
 public:
  // Told each time a unit connects (true) or its connection ends (false).
  using Listener = std::function<void(std::size_t index, bool plugged)>;

  // The clock is borrowed and must outlive the ports; so must `log` (null: no log).
  UnitPorts(const firmware::SteadyClock& clock, const std::vector<RedirUnitOptions>& units,
            std::ostream* log, Listener listener);

  std::size_t size() const { return ports_.size(); }
  // "u1" for index 0, and so on.
  static std::string label(std::size_t index);
  // The serial-number string of the unit at `index`: "RDR" and its label's number, four
  // digits ("RDR0003" for u3).
  static std::string serial(std::size_t index);
  // The index of a label, or of a device ID ("3": the last unit with that ID); size() when
  // there is none.
  std::size_t find(const std::string& name) const;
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

  // Wires `from`'s D1 clock output to `to`'s external clock input (Wire::Clock), or `from`'s
  // D0 to `to`'s external-trigger input (Wire::Trigger); an input takes one wire, so this
  // replaces the one it had. A unit may feed itself.
  void wire(sim::Wire kind, std::size_t from, std::size_t to);
  // False when that input of `to` was not wired.
  bool unwire(sim::Wire kind, std::size_t to);
  // The unit feeding that input of `index`, if any.
  std::optional<std::size_t> wiredFrom(sim::Wire kind, std::size_t index) const;

 private:
  struct Port {
    std::string socketPath;
    std::unique_ptr<RedirUnit> unit;
    bool wanted = false;
    std::optional<std::size_t> clockFrom;
    std::optional<std::size_t> triggerFrom;
    bool d0High = false;  // D0's level when it last changed, to find its edges
  };
  bool connect(Port& port, std::size_t index, std::string& error);
  // The unit at `index` has a fresh firmware (plugged) or none (unplugged): its wires follow.
  void poweredOn(std::size_t index);
  // What D1 of `index` puts out as a clock; no edges while unplugged.
  firmware::ClockEdges clockOf(std::size_t index);
  // `source` changed what D0/D1 drive: the units wired to them follow, at `nowNs`.
  void linesChanged(std::size_t source, std::int64_t nowNs);

  const firmware::SteadyClock& clock_;
  std::vector<Port> ports_;
  Listener listener_;
};

}  // namespace pelmor::redir
