/*
 * Converts volts to a rounded, clamped code: 1.25 V gives 3072, 2.5 V is held to 4095, NaN reads
 * as 0 V.
 */
#include "sample_patterns.h"

#include <cmath>

namespace pelmor::firmware {

std::uint16_t voltsToCode(double volts) {
  if (std::isnan(volts)) return kZeroVoltCode;
  const double code = std::round(volts / kFullScaleVolts * 2048.0) + kZeroVoltCode;
  if (code <= 0.0) return 0;
  if (code >= kCodeCount - 1) return kCodeCount - 1;
  return static_cast<std::uint16_t>(code);
}

}  // namespace pelmor::firmware
