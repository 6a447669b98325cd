// The simulator's units: each has a label (u1, u2, ...) for the control, a setup that outlives
// unplugging, and while plugged a running firmware under a bus number that is never reused.
//
// Not thread-safe: the simulator's event loop (or a test) owns the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "steady_clock.h"
#include "unit_firmware.h"

namespace pelmor::sim {

class SimUnit {
 public:
  SimUnit(std::string label, const firmware::UnitSetup& setup)
      : label_(std::move(label)), savedSetup_(setup) {}

  const std::string& label() const { return label_; }
  bool plugged() const { return firmware_ != nullptr; }
  // 0 while unplugged.
  std::uint32_t busNumber() const { return busNumber_; }
  // Present while plugged.
  firmware::UnitFirmware* firmware() { return firmware_.get(); }
  const firmware::UnitSetup& setup() const { return firmware_ ? firmware_->setup() : savedSetup_; }

  // The outside world: applied to the running firmware, or kept for the next plugging.
  void setSignal(int channel, const firmware::AnalogSignal& signal);
  void setInputLevel(int line, bool high);
  void setExternalClockHz(double hz);
  void setSkewPpm(double ppm);

  // The unit whose D1 clock output feeds this unit's external clock input, and the one whose
  // D0 feeds its external-trigger input; null when not wired.
  const SimUnit* clockFrom() const { return clockFrom_; }
  const SimUnit* triggerFrom() const { return triggerFrom_; }

 private:
  friend class UnitTable;

  std::string label_;
  firmware::UnitSetup savedSetup_;  // valid while unplugged
  std::unique_ptr<firmware::UnitFirmware> firmware_;
  std::uint32_t busNumber_ = 0;
  SimUnit* clockFrom_ = nullptr;
  SimUnit* triggerFrom_ = nullptr;
  bool d0High_ = false;  // D0's level when it last changed, to find its edges
};

enum class Wire : std::uint8_t { Clock, Trigger };

class UnitTable {
 public:
  // The clock is borrowed by every firmware and must outlive the table.
  explicit UnitTable(const firmware::SteadyClock& clock) : clock_(clock) {}

  // A new unit, plugged in.
  SimUnit& add(const firmware::UnitSetup& setup);
  // A fresh firmware (as after power-up) under a new bus number. False when already plugged.
  bool plug(SimUnit& unit);
  // Keeps the setup, drops the firmware. False when not plugged.
  bool unplug(SimUnit& unit);

  // Wires `from`'s D1 clock output to `to`'s external clock input (Wire::Clock), or `from`'s
  // D0 to `to`'s external-trigger input (Wire::Trigger); an input takes one wire, so this
  // replaces the one it had. A unit may feed itself. Wires stay through unplugging: an
  // unplugged unit drives nothing.
  void wire(Wire kind, SimUnit& from, SimUnit& to);
  // False when that input of `to` was not wired.
  bool unwire(Wire kind, SimUnit& to);

  // By label ("u3"), or by device ID ("3": the most recently added unit with that ID).
  SimUnit* find(std::string_view name);
  SimUnit* byBusNumber(std::uint32_t busNumber);
  const std::vector<std::unique_ptr<SimUnit>>& units() const { return units_; }

 private:
  // `source` changed what D0/D1 drive (a command, plugging or unplugging): the units wired to
  // them follow.
  void linesChanged(SimUnit& source, std::int64_t nowNs);
  static firmware::ClockEdges clockOf(const SimUnit& source);

  const firmware::SteadyClock& clock_;
  std::vector<std::unique_ptr<SimUnit>> units_;
  std::uint32_t lastBusNumber_ = 0;
};

}  // namespace pelmor::sim
