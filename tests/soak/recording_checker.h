// Checks one recording's drained pairs against the simulator's default counter pattern (CH1
// code n mod 4096, CH2 code (n + 2048) mod 4096 for sample n). Where a recording starts in the
// pattern depends on its trigger, so the first pair sets the origin and every later pair must
// follow it: a lost, repeated or reordered pair breaks the sequence at its index.
//
// Threads: one at a time (the soak's recording thread owns every checker).
#pragma once

#include <cstdint>
#include <string>

namespace pelmor::testing {

class RecordingChecker {
 public:
  // channelMode: 0 CH1 only, 1 CH2 only, 2 both (an unrecorded channel must read 0).
  explicit RecordingChecker(std::uint8_t channelMode) : channelMode_(channelMode) {}

  // Checks `count` drained pairs. Returns an empty string, or what is wrong at the first bad
  // pair (later pairs are then not checked, the recording is already condemned).
  std::string check(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count);

  std::int64_t pairs() const { return pairs_; }

 private:
  std::uint8_t channelMode_;
  std::int64_t pairs_ = 0;
  int next_ = -1;  // the code the next recorded sample must carry on its first recorded channel
  bool failed_ = false;
};

}  // namespace pelmor::testing
