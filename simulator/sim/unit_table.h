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

 private:
  friend class UnitTable;

  std::string label_;
  firmware::UnitSetup savedSetup_;  // valid while unplugged
  std::unique_ptr<firmware::UnitFirmware> firmware_;
  std::uint32_t busNumber_ = 0;
};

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

  // By label ("u3"), or by device ID ("3": the most recently added unit with that ID).
  SimUnit* find(std::string_view name);
  SimUnit* byBusNumber(std::uint32_t busNumber);
  const std::vector<std::unique_ptr<SimUnit>>& units() const { return units_; }

 private:
  const firmware::SteadyClock& clock_;
  std::vector<std::unique_ptr<SimUnit>> units_;
  std::uint32_t lastBusNumber_ = 0;
};

}  // namespace pelmor::sim
