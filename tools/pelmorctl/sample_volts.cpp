/*
 * Converts between converter codes and volts; the conversions to codes share one helper that
 * truncates toward zero and then clamps.
 */
#include "sample_volts.h"

#include <algorithm>
#include <cmath>

namespace pelmorctl {
namespace {

std::int16_t truncatedWithin(double value, double low, double high) {
  return static_cast<std::int16_t>(std::clamp(std::trunc(value), low, high));
}

}  // namespace

double codeToVolts(int code) {
  return (code - 2048) / 2048.0 * 2.5;
}

// +2.5 V works out to 4096, one past the top code, and is held to 4095.
std::int16_t levelCode(double volts) {
  return truncatedWithin((volts + 2.5) / 5.0 * 4096.0, 0, 4095);
}

std::int16_t distanceCode(double volts) {
  return truncatedWithin(volts / 2.5 * 2048.0, 0, 2048);
}

std::int16_t hysteresisCode(double millivolts) {
  return truncatedWithin(millivolts / 5000.0 * 4096.0, 0, 41);
}

}  // namespace pelmorctl
