#include "result_text.h"

#include <array>

#include "pelmordrv.h"

namespace pelmorctl {
namespace {

// Every PELMOR_RESULT_* of the public header, each once (a test holds the two together).
constexpr std::array kMeanings = {
    ResultMeaning{PELMOR_RESULT_SUCCESS, "success"},
    ResultMeaning{PELMOR_RESULT_NOT_LOADED, "library not loaded"},
    ResultMeaning{PELMOR_RESULT_NO_DEVICE, "no unit under that device ID"},
    ResultMeaning{PELMOR_RESULT_PARAMETER, "parameter out of range"},
    ResultMeaning{PELMOR_RESULT_USB, "USB communication error"},
    ResultMeaning{PELMOR_RESULT_BUSY, "refused while a recording runs"},
    ResultMeaning{PELMOR_RESULT_NOT_STARTED, "no recording runs"},
    ResultMeaning{PELMOR_RESULT_MEMORY_OVERFLOW, "the ring filled after the trigger"},
    ResultMeaning{PELMOR_RESULT_ORDER, "the two channels' samples came out of order"},
    ResultMeaning{PELMOR_RESULT_INTERNAL, "internal failure"},
};

}  // namespace

std::span<const ResultMeaning> resultMeanings() {
  return kMeanings;
}

std::string resultText(int code) {
  for (const ResultMeaning& m : kMeanings) {
    if (m.code == code) return std::string(m.text) + " (" + std::to_string(code) + ")";
  }
  return "result code " + std::to_string(code);
}

}  // namespace pelmorctl
