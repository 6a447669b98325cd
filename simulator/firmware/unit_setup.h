// What surrounds an emulated unit: its device ID and what is wired to its inputs. It survives
// unplugging and plugging back, unlike the unit's runtime state.
#pragma once

#include <array>
#include <cstdint>

#include "analog_signal.h"

namespace pelmor::firmware {

inline constexpr double kDefaultExternalClockHz = 1000.0;
// The external clock input follows at most this rate; more would only make overruns.
inline constexpr double kMaxExternalClockHz = 10e6;

struct UnitSetup {
  std::uint8_t deviceId = 0;
  std::array<AnalogSignal, 2> signals{defaultSignal(0), defaultSignal(1)};
  std::array<bool, 2> inputHigh{false, false};       // level wired to D0, D1 while they are inputs
  double externalClockHz = kDefaultExternalClockHz;  // 0: the external clock input is idle
  // How far the unit's own oscillator is off, in parts per million (positive: slower). It
  // stretches the sample clock (E) and the clock output on D1 (F).
  double skewPpm = 0.0;
};

}  // namespace pelmor::firmware
