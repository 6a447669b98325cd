// `pelmor-sim run`: the simulator in the foreground.
#pragma once

#include <string_view>
#include <vector>

namespace pelmor::sim {

// `args` are the words after "run". Returns the process exit code: 0 after a clean stop,
// 1 when it cannot listen (another simulator holds the name), 2 for bad arguments.
int runSimulator(const std::vector<std::string_view>& args);

}  // namespace pelmor::sim
