#include "digital_lines.h"

namespace pelmor::firmware {

void DigitalLines::setDirection(int line, bool output) {
  output_[line] = output;
  if (line == 1) clockOutput_ = false;
}

void DigitalLines::startClockOutput(std::int64_t nowNs, std::uint64_t periodPs) {
  clockOutput_ = true;
  clockStartNs_ = nowNs;
  clockPeriodPs_ = periodPs;
}

std::uint8_t DigitalLines::mode(int line) const {
  if (line == 1 && clockOutput_) return kLineClockOutput;
  if (!output_[line]) return kLineInput;
  return latchHigh_[line] ? kLineOutputHigh : kLineOutputLow;
}

bool DigitalLines::level(int line, std::int64_t nowNs, bool inputHigh) const {
  switch (mode(line)) {
    case kLineInput:
      return inputHigh;
    case kLineOutputLow:
      return false;
    case kLineOutputHigh:
      return true;
    default: {
      const auto elapsedPs = static_cast<unsigned __int128>(nowNs - clockStartNs_) * 1000u;
      // High for the first half of each period: with 10,000 ps, remainders 0 to 4,999 are high.
      return elapsedPs % clockPeriodPs_ < clockPeriodPs_ / 2;
    }
  }
}

}  // namespace pelmor::firmware
