#include "recording_values.h"

#include <algorithm>

namespace vorpane {
namespace {

// Limited before narrowing, so that a refused out-of-range setting never overflows.
std::int16_t truncateAndLimit(double value, int high) {
  const double limited = std::clamp(value, 0.0, static_cast<double>(high));
  return static_cast<std::int16_t>(limited);
}

}  // namespace

std::int32_t clockPeriodNs(int clockSourceIndex, std::int32_t sampleClockRequestNs) {
  return clockSourceIndex == 1 ? sampleClockRequestNs : 0;
}

bool triggerTakesLevel(int triggerTypeIndex) {
  return triggerTypeIndex >= 4 && triggerTypeIndex <= 9;
}

std::int16_t triggerLevelCode(int triggerTypeIndex, double volts) {
  if (!triggerTakesLevel(triggerTypeIndex)) return 0;
  return truncateAndLimit((volts + 2.5) / 5.0 * 4096.0, 4095);
}

std::int16_t hysteresisCode(int triggerTypeIndex, double millivolts) {
  if (!triggerTakesLevel(triggerTypeIndex)) return 0;
  return truncateAndLimit(millivolts / 5000.0 * 4096.0, 41);
}

std::uint8_t channelMode(int useCh1, int useCh2) {
  if (!useCh1) return 1;
  return useCh2 ? 2 : 0;
}

double codeToVolts(std::int16_t code) {
  return (code - 2048) / 2048.0 * 2.5;
}

}  // namespace vorpane
