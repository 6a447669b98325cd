// Reading a recorded file back and checking it against the simulator's counter pattern.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pelmor::testing {

struct CodePair {
  int ch1 = 0;
  int ch2 = 0;
};

// The "%d,%d" lines of a .dat file; a malformed line fails the current test.
std::vector<CodePair> readDatFile(const std::filesystem::path& file);

// Where a recording's codes break the counter pattern of the simulator's default signals
// (CH1 n mod 4096, CH2 (n + 2048) mod 4096, n counting on from the first line); a channel that
// was not recorded must read 0. Empty when every line follows: no sample lost, repeated or
// reordered.
std::string counterBreak(const std::vector<CodePair>& lines, bool ch1Recorded, bool ch2Recorded);

}  // namespace pelmor::testing
