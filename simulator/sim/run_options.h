// The command line of `pelmor-sim run`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unit_setup.h"

namespace pelmor::sim {

struct RunOptions {
  std::string busName;                     // empty: this user's default address
  std::vector<firmware::UnitSetup> units;  // plugged at start, labelled u1, u2, ... in order
  double externalClockHz = firmware::kDefaultExternalClockHz;  // every unit's, also added later
  // Control requests run once the units are plugged: wires and skews ("wire clock 0 0 1").
  std::vector<std::string> setupRequests;
  std::size_t maxClients = 0;  // 0: as many as the descriptor limit leaves room for
  bool verbose = false;
  bool help = false;
};

// `args` are the words after "run". Empty, with `error` set, when they do not parse.
std::optional<RunOptions> parseRunOptions(const std::vector<std::string_view>& args,
                                          std::string& error);

std::string runUsage();

}  // namespace pelmor::sim
