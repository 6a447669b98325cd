#include "unit_table.h"

#include <charconv>

namespace pelmor::sim {

void SimUnit::setSignal(int channel, const firmware::AnalogSignal& signal) {
  if (firmware_) {
    firmware_->setSignal(channel, signal);
  } else {
    savedSetup_.signals[channel] = signal;
  }
}

void SimUnit::setInputLevel(int line, bool high) {
  if (firmware_) {
    firmware_->setInputLevel(line, high);
  } else {
    savedSetup_.inputHigh[line] = high;
  }
}

void SimUnit::setExternalClockHz(double hz) {
  if (firmware_) {
    firmware_->setExternalClockHz(hz);
  } else {
    savedSetup_.externalClockHz = hz;
  }
}

SimUnit& UnitTable::add(const firmware::UnitSetup& setup) {
  units_.push_back(std::make_unique<SimUnit>("u" + std::to_string(units_.size() + 1), setup));
  SimUnit& unit = *units_.back();
  plug(unit);
  return unit;
}

bool UnitTable::plug(SimUnit& unit) {
  if (unit.plugged()) return false;
  unit.firmware_ = std::make_unique<firmware::UnitFirmware>(clock_, unit.savedSetup_);
  unit.busNumber_ = ++lastBusNumber_;
  return true;
}

bool UnitTable::unplug(SimUnit& unit) {
  if (!unit.plugged()) return false;
  unit.savedSetup_ = unit.firmware_->setup();
  unit.firmware_.reset();
  unit.busNumber_ = 0;
  return true;
}

SimUnit* UnitTable::find(std::string_view name) {
  for (const auto& unit : units_) {
    if (unit->label() == name) return unit.get();
  }
  unsigned id = 0;
  const auto result = std::from_chars(name.data(), name.data() + name.size(), id);
  if (name.empty() || result.ec != std::errc() || result.ptr != name.data() + name.size()) {
    return nullptr;
  }
  for (auto it = units_.rbegin(); it != units_.rend(); ++it) {
    if ((*it)->setup().deviceId == id) return it->get();
  }
  return nullptr;
}

SimUnit* UnitTable::byBusNumber(std::uint32_t busNumber) {
  if (busNumber == 0) return nullptr;
  for (const auto& unit : units_) {
    if (unit->busNumber() == busNumber) return unit.get();
  }
  return nullptr;
}

}  // namespace pelmor::sim
