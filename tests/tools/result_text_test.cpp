// pelmorctl's table of result texts against the result codes that the public header defines.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "result_text.h"

namespace pelmorctl {
namespace {

// PELMOR_RESULT_* name -> value, read from the header's text as a newcomer reads it.
std::map<std::string, int> headerResultCodes() {
  std::ifstream in(PELMOR_PUBLIC_HEADER);
  std::stringstream text;
  text << in.rdbuf();
  const std::string header = text.str();
  std::map<std::string, int> codes;
  const std::regex define(R"(#define\s+(PELMOR_RESULT_\w+)\s+(-?\d+))");
  for (auto it = std::sregex_iterator(header.begin(), header.end(), define);
       it != std::sregex_iterator(); ++it) {
    codes[(*it)[1]] = std::stoi((*it)[2]);
  }
  return codes;
}

TEST(ResultText, TheTableCoversExactlyTheHeadersResultCodes) {
  const std::map<std::string, int> header = headerResultCodes();
  ASSERT_FALSE(header.empty()) << "no PELMOR_RESULT_ macros in " << PELMOR_PUBLIC_HEADER;
  std::set<int> headerCodes;
  for (const auto& [name, code] : header) headerCodes.insert(code);

  std::multiset<int> tableCodes;
  for (const ResultMeaning& m : resultMeanings()) {
    tableCodes.insert(m.code);
    EXPECT_FALSE(m.text.empty()) << m.code;
    EXPECT_EQ(tableCodes.count(m.code), 1u) << "code " << m.code << " twice in the table";
  }
  EXPECT_EQ(std::set<int>(tableCodes.begin(), tableCodes.end()), headerCodes);
}

TEST(ResultText, KnownCodesCarryTheirNumberAndUnknownOnesAreNamedAsCodes) {
  EXPECT_EQ(resultText(8), "parameter out of range (8)");
  EXPECT_EQ(resultText(9), "USB communication error (9)");
  EXPECT_EQ(resultText(42), "result code 42");
}

}  // namespace
}  // namespace pelmorctl
