/*
 * Parses a recorded file into code pairs and compares them with a counter that starts at the first
 * line's value, reporting the first line that departs from it.
 */
#include "recorded_file.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace pelmor::testing {

std::vector<CodePair> readDatFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<CodePair> lines;
  std::string line;
  while (std::getline(in, line)) {
    CodePair pair;
    char comma = 0;
    std::istringstream fields(line);
    // Reading the last number must run into the end of the line. Anything after it, even a space
    // or carriage return, leaves eof unset and makes the line malformed.
    if (!(fields >> pair.ch1 >> comma >> pair.ch2) || comma != ',' || !fields.eof()) {
      ADD_FAILURE() << "malformed line " << lines.size() << ": '" << line << "'";
      return lines;
    }
    lines.push_back(pair);
  }
  return lines;
}

std::string counterBreak(const std::vector<CodePair>& lines, bool ch1Recorded, bool ch2Recorded) {
  // An empty recording breaks no pattern, so callers have to check the line count themselves.
  if (lines.empty()) return {};
  // Both channels count from the same sample index n: CH1 from 0, CH2 from 2048.
  const int firstN = ch1Recorded ? lines[0].ch1 : (lines[0].ch2 + 2048) % 4096;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The index wraps with the 12-bit codes: after 4095 the next expected value is 0.
    const int n = static_cast<int>((firstN + i) % 4096);
    const int ch1 = ch1Recorded ? n : 0;
    const int ch2 = ch2Recorded ? (n + 2048) % 4096 : 0;
    if (lines[i].ch1 != ch1 || lines[i].ch2 != ch2) {
      std::ostringstream text;
      text << "line " << i << " is " << lines[i].ch1 << "," << lines[i].ch2 << ", expected " << ch1
           << "," << ch2;
      return text.str();
    }
  }
  return {};
}

}  // namespace pelmor::testing
