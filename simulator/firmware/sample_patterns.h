// The deterministic sample sequences and the volts-to-code conversion of an emulated unit.
// Tests compute the codes they expect with these same functions, so that a lost, repeated or
// reordered sample shows as a mismatch at an exact index.
#pragma once

#include <cstdint>

namespace pelmor::firmware {

inline constexpr std::uint16_t kCodeMask = 0x0FFF;
inline constexpr int kCodeCount = 4096;
inline constexpr std::uint16_t kZeroVoltCode = 2048;
inline constexpr double kFullScaleVolts = 2.5;

// The n-th output (n from 0) of a splitmix64 generator seeded with `seed`.
constexpr std::uint64_t splitmix64(std::uint64_t seed, std::uint64_t n) {
  std::uint64_t z = seed + (n + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Counter pattern: (start + n * step) mod 4096. A negative step counts down.
constexpr std::uint16_t counterCode(std::uint16_t start, std::int32_t step, std::uint64_t n) {
  const auto offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(step)) * n;
  return static_cast<std::uint16_t>((start + offset) & kCodeMask);
}

// Pseudo-random pattern: the low 12 bits of splitmix64(seed, n).
constexpr std::uint16_t randomCode(std::uint64_t seed, std::uint64_t n) {
  return static_cast<std::uint16_t>(splitmix64(seed, n) & kCodeMask);
}

// round(volts / 2.5 * 2048) + 2048, held to 0 ... 4095.
std::uint16_t voltsToCode(double volts);

}  // namespace pelmor::firmware
