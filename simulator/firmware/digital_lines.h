// The unit's digital lines D0 and D1: direction, output latch and the clock output on D1.
//
// The clock output and the direction commands meet on D1 like this: F makes D1 the clock
// output (mode 3) whatever it was; G on D1 ends the clock output and makes D1 a plain input or
// output; H on D1 only stores the output latch, which D1 drives once G has made it an output.
#pragma once

#include <array>
#include <cstdint>

namespace pelmor::firmware {

inline constexpr std::uint8_t kLineInput = 0;
inline constexpr std::uint8_t kLineOutputLow = 1;
inline constexpr std::uint8_t kLineOutputHigh = 2;
inline constexpr std::uint8_t kLineClockOutput = 3;

// Owned by one UnitFirmware; same threading as its owner.
class DigitalLines {
 public:
  void setDirection(int line, bool output);
  void setLatch(int line, bool high) { latchHigh_[line] = high; }
  // D1 puts out a square wave of `periodPs`, high for the first half of each period from now.
  void startClockOutput(std::int64_t nowNs, std::uint64_t periodPs);

  std::uint8_t mode(int line) const;
  // The clock output's rising edges (high for the first half of each period from its start).
  struct Edges {
    std::int64_t originNs;
    std::uint64_t periodPs;
  };
  Edges clockOutput() const { return {clockStartNs_, clockPeriodPs_}; }
  // What the line carries at `nowNs`; an input reads `inputHigh`, the level wired to it.
  bool level(int line, std::int64_t nowNs, bool inputHigh) const;

 private:
  std::array<bool, 2> output_{false, false};
  std::array<bool, 2> latchHigh_{false, false};
  bool clockOutput_ = false;
  std::int64_t clockStartNs_ = 0;
  std::uint64_t clockPeriodPs_ = 0;
};

}  // namespace pelmor::firmware
