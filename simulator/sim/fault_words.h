// The words that arm a fault on an emulated unit, "KIND [COUNT] [on LETTER]", as every control
// of the firmware model (pelmor-sim's ctl, pelmor-redir's control line) reads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fault_plan.h"

namespace pelmor::sim {

// The kinds with their words, for a usage text: "no-reply | short-reply [LENGTH] | ...".
std::string faultKindsHelp();

// `words` are KIND [COUNT] [on LETTER]. Empty, with `error` set, when they do not parse.
// ("overrun" is no such kind: it acts at once, and each control runs it itself.)
std::optional<firmware::Fault> parseFault(const std::vector<std::string_view>& words,
                                          std::string& error);

}  // namespace pelmor::sim
