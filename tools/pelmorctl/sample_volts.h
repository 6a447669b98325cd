// Converter codes and volts: 12-bit codes over -2.5 ... +2.5 V, 2048 is 0 V.
#pragma once

#include <cstdint>

namespace pelmorctl {

double codeToVolts(int code);

// Trigger level for the level types: (volts + 2.5) / 5 * 4096, truncated, held to 0 ... 4095.
std::int16_t levelCode(double volts);
// Trigger level for the inside/outside types, a distance from 0 V: volts / 2.5 * 2048,
// truncated, held to 0 ... 2048.
std::int16_t distanceCode(double volts);
// Hysteresis: millivolts / 5000 * 4096, truncated, held to 0 ... 41.
std::int16_t hysteresisCode(double millivolts);

}  // namespace pelmorctl
