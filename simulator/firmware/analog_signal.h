// What is wired to one analog input of an emulated unit.
#pragma once

#include <cstdint>

namespace pelmor::firmware {

enum class SignalKind : std::uint8_t { Dc, Sine, Square, Triangle, Noise, Counter, Random, Clock };

// One flat record for every kind; each kind reads only its own fields (listed per field).
struct AnalogSignal {
  SignalKind kind = SignalKind::Counter;
  double volts = 0.0;             // Dc: the level
  double frequencyHz = 50.0;      // Sine, Square, Triangle
  double amplitude = 1.0;         // Sine, Square, Triangle, Noise: peak volts
  double offset = 0.0;            // Sine, Square, Triangle, Noise: volts added
  std::uint64_t seed = 1;         // Noise, Random
  std::uint16_t start = 0;        // Counter: code at n = 0
  std::int32_t step = 1;          // Counter: added per sample
  std::int64_t tickNs = 100'000;  // Clock: the code counts up by one every tickNs of time

  friend bool operator==(const AnalogSignal&, const AnalogSignal&) = default;
};

// The counter each channel starts with: CH2 is offset by half the code range, so that a CH1
// word and a CH2 word of the same sample never look alike.
AnalogSignal defaultSignal(int channel);

// The code of sample `n` taken `seconds` after sampling began, at the moment `timeNs` of the
// simulator's clock. Patterns and noise depend on n only; waveforms on the time since sampling
// began; Clock on the moment only ((timeNs / tickNs) mod 4096), so that units sampling at the
// same moment see the same code whatever their sample counts. Cheap: no allocation, one branch
// per kind.
std::uint16_t signalCode(const AnalogSignal& signal, std::uint64_t n, double seconds,
                         std::int64_t timeNs = 0);

}  // namespace pelmor::firmware
