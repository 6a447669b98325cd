#include "analog_signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sample_patterns.h"

namespace pelmor::firmware {
namespace {

// The position inside the current period, 0 <= phase < 1.
double phaseAt(double frequencyHz, double seconds) {
  // 50 Hz at 0.025 s is 1.25 cycles, so the phase is 0.25.
  const double cycles = frequencyHz * seconds;
  return cycles - std::floor(cycles);
}

// A uniform value in [0, 1) from the top 53 bits.
double unitInterval(std::uint64_t bits) {
  // 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and never rounds up to 1.
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

}  // namespace

AnalogSignal defaultSignal(int channel) {
  AnalogSignal signal;
  signal.start = channel == 0 ? 0 : kZeroVoltCode;
  signal.seed = channel == 0 ? 1 : 2;
  return signal;
}

std::uint16_t signalCode(const AnalogSignal& s, std::uint64_t n, double seconds,
                         std::int64_t timeNs) {
  switch (s.kind) {
    case SignalKind::Dc:
      return voltsToCode(s.volts);
    case SignalKind::Sine:
      return voltsToCode(s.offset + s.amplitude * std::sin(2.0 * std::numbers::pi *
                                                           phaseAt(s.frequencyHz, seconds)));
    case SignalKind::Square:
      return voltsToCode(s.offset +
                         (phaseAt(s.frequencyHz, seconds) < 0.5 ? s.amplitude : -s.amplitude));
    case SignalKind::Triangle: {
      const double p = phaseAt(s.frequencyHz, seconds);
      // Rises from -amplitude to +amplitude over the first half, falls back over the second.
      const double shape = p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p;
      return voltsToCode(s.offset + s.amplitude * shape);
    }
    case SignalKind::Noise:
      return voltsToCode(s.offset +
                         s.amplitude * (2.0 * unitInterval(splitmix64(s.seed, n)) - 1.0));
    case SignalKind::Counter:
      return counterCode(s.start, s.step, n);
    case SignalKind::Random:
      return randomCode(s.seed, n);
    case SignalKind::Clock: {
      const std::int64_t ticks = timeNs / std::max<std::int64_t>(1, s.tickNs);
      return static_cast<std::uint16_t>(static_cast<std::uint64_t>(ticks) & kCodeMask);
    }
  }
  return kZeroVoltCode;
}

}  // namespace pelmor::firmware
