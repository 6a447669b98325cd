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

void SimUnit::setSkewPpm(double ppm) {
  if (firmware_) {
    firmware_->setSkewPpm(ppm);
  } else {
    savedSetup_.skewPpm = ppm;
  }
}

firmware::ClockEdges UnitTable::clockOf(const SimUnit& source) {
  return source.firmware_ ? source.firmware_->clockOutput() : firmware::ClockEdges{};
}

void UnitTable::wire(Wire kind, SimUnit& from, SimUnit& to) {
  if (kind == Wire::Clock) {
    to.clockFrom_ = &from;
    if (to.firmware_) to.firmware_->setClockWire(clockOf(from));
  } else {
    to.triggerFrom_ = &from;
    from.d0High_ = from.firmware_ && from.firmware_->lineLevel(0);
  }
}

bool UnitTable::unwire(Wire kind, SimUnit& to) {
  SimUnit*& from = kind == Wire::Clock ? to.clockFrom_ : to.triggerFrom_;
  if (from == nullptr) return false;
  from = nullptr;
  if (kind == Wire::Clock && to.firmware_) to.firmware_->setClockWire(std::nullopt);
  return true;
}

void UnitTable::linesChanged(SimUnit& source, std::int64_t nowNs) {
  const firmware::ClockEdges clock = clockOf(source);
  const bool d0High = source.firmware_ && source.firmware_->lineLevel(0);
  const bool d0Edge = d0High != source.d0High_;
  source.d0High_ = d0High;
  for (const auto& unit : units_) {
    if (!unit->firmware_) continue;
    if (unit->clockFrom_ == &source) unit->firmware_->setClockWire(clock, nowNs);
    if (d0Edge && unit->triggerFrom_ == &source) {
      unit->firmware_->fireEdge(d0High ? firmware::Edge::Rising : firmware::Edge::Falling, nowNs);
    }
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
  SimUnit* source = &unit;
  unit.firmware_->setLinesChanged(
      [this, source](std::int64_t nowNs) { linesChanged(*source, nowNs); });
  if (unit.clockFrom_ != nullptr) unit.firmware_->setClockWire(clockOf(*unit.clockFrom_));
  linesChanged(unit, clock_.nowNs());
  return true;
}

bool UnitTable::unplug(SimUnit& unit) {
  if (!unit.plugged()) return false;
  unit.savedSetup_ = unit.firmware_->setup();
  unit.firmware_.reset();
  unit.busNumber_ = 0;
  linesChanged(unit, clock_.nowNs());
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
