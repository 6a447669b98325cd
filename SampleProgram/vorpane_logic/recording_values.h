// What a recording passes to the library, worked out from the panel's settings.
#pragma once

#include <cstdint>

namespace vorpane {

// Accepted internal sample-clock requests and clock-output requests, in ns.
inline constexpr std::int32_t kSampleClockMinNs = 50000;
inline constexpr std::int32_t kSampleClockMaxNs = 1000000000;
inline constexpr std::int32_t kClockOutMinNs = 1000;
inline constexpr std::int32_t kClockOutMaxNs = 500000000;

// The sample period to request: the request for the internal clock (index 1), else 0 (the
// unit's external clock input).
std::int32_t clockPeriodNs(int clockSourceIndex, std::int32_t sampleClockRequestNs);

// Signal trigger types (4 .. 9) take a level and a hysteresis; the others pass 0 for both.
bool triggerTakesLevel(int triggerTypeIndex);

// (volts + 2.5) / 5 * 4096, truncated, limited to 0 .. 4095.
std::int16_t triggerLevelCode(int triggerTypeIndex, double volts);

// millivolts / 5000 * 4096, truncated, limited to 0 .. 41.
std::int16_t hysteresisCode(int triggerTypeIndex, double millivolts);

// Both channels: 2; CH1 only: 0; without CH1: 1 (CH2), whatever useCh2 says.
std::uint8_t channelMode(int useCh1, int useCh2);

// (code - 2048) / 2048 * 2.5.
double codeToVolts(std::int16_t code);

}  // namespace vorpane
