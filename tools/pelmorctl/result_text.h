// The English meaning of the library's result codes: the one table that every message of
// pelmorctl uses.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pelmorctl {

struct ResultMeaning {
  int code;
  std::string_view text;
};

// The table: every result code of the public header with its text.
std::span<const ResultMeaning> resultMeanings();

// "parameter out of range (8)"; a code the table does not know is given as "result code N".
std::string resultText(int code);

}  // namespace pelmorctl
