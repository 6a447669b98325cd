/*
 * Walks the pairs once, testing each against the code expected next and then against its partner
 * channel; the expected code and pair index persist between calls, so a break where two drains
 * meet is found too.
 */
#include "recording_checker.h"

namespace pelmor::testing {

std::string RecordingChecker::check(const std::int16_t* ch1, const std::int16_t* ch2,
                                    std::int32_t count) {
  // After a failure each call returns empty, which then says nothing about the new pairs; pairs()
  // stays at the bad pair's index.
  if (failed_) return {};
  for (std::int32_t i = 0; i < count; ++i, ++pairs_) {
    // The CH2 counter runs 2048 codes ahead of CH1's; a CH2-only recording follows its own.
    const int lead = channelMode_ == 1 ? ch2[i] : ch1[i];
    if (next_ >= 0 && lead != next_) {
      failed_ = true;
      return "pair " + std::to_string(pairs_) + ": code " + std::to_string(lead) + ", expected " +
             std::to_string(next_) + " (a pair lost, repeated or out of order)";
    }
    // The mask wraps the sum: CH1 3000 needs CH2 5048 - 4096 = 952.
    const bool ok = channelMode_ == 0   ? ch2[i] == 0
                    : channelMode_ == 1 ? ch1[i] == 0
                                        : ch2[i] == ((ch1[i] + 2048) & 0x0FFF);
    if (!ok) {
      failed_ = true;
      return "pair " + std::to_string(pairs_) + ": CH1 " + std::to_string(ch1[i]) + " and CH2 " +
             std::to_string(ch2[i]) + " do not belong to one sample of mode " +
             std::to_string(channelMode_);
    }
    next_ = (lead + 1) & 0x0FFF;
  }
  return {};
}

}  // namespace pelmor::testing
