/*
 * Looks a result code up in a small table and appends the number to its meaning, so that 9 gives
 * "USB communication error (9)".
 */
#include "result_text.h"

#include <array>
#include <string_view>

namespace pelmorctl {
namespace {

struct Meaning {
  int code;
  std::string_view text;
};

constexpr std::array kMeanings = {
    Meaning{0, "success"},
    Meaning{2, "library not loaded"},
    Meaning{6, "no unit under that device ID"},
    Meaning{8, "parameter out of range"},
    Meaning{9, "USB communication error"},
    Meaning{11, "refused while a recording runs"},
    Meaning{99, "internal failure"},
};

}  // namespace

std::string resultText(int code) {
  for (const Meaning& m : kMeanings) {
    if (m.code == code) return std::string(m.text) + " (" + std::to_string(code) + ")";
  }
  // A code without an entry still gives a usable message, such as "result code 5".
  return "result code " + std::to_string(code);
}

}  // namespace pelmorctl
