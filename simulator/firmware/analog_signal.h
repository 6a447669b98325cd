// What is wired to one analog input of an emulated unit.
#pragma once

#include <cstdint>

namespace pelmor::firmware {

enum class SignalKind : std::uint8_t { Dc, Sine, Square, Triangle, Noise, Counter, Random };

// One flat record for every kind; each kind reads only its own fields (listed per field).
struct AnalogSignal {
  SignalKind kind = SignalKind::Counter;
  double volts = 0.0;         // Dc: the level
  double frequencyHz = 50.0;  // Sine, Square, Triangle
  double amplitude = 1.0;     // Sine, Square, Triangle, Noise: peak volts
  double offset = 0.0;        // Sine, Square, Triangle, Noise: volts added
  std::uint64_t seed = 1;     // Noise, Random
  std::uint16_t start = 0;    // Counter: code at n = 0
  std::int32_t step = 1;      // Counter: added per sample

  friend bool operator==(const AnalogSignal&, const AnalogSignal&) = default;
};

// The counter each channel starts with: CH2 is offset by half the code range, so that a CH1
// word and a CH2 word of the same sample never look alike.
AnalogSignal defaultSignal(int channel);

// The code of sample `n` taken `seconds` after sampling began. Patterns and noise depend on n
// only; waveforms on the time only. Cheap: no allocation, one branch per kind.
std::uint16_t signalCode(const AnalogSignal& signal, std::uint64_t n, double seconds);

}  // namespace pelmor::firmware
