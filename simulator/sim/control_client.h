// `pelmor-sim ctl`: one control request to a running simulator.
#pragma once

#include <string_view>
#include <vector>

namespace pelmor::sim {

// `args` are the words after "ctl". Prints the reply (standard output when it succeeded,
// standard error otherwise) and returns the exit code: the reply's status (0 ok, 1 failed,
// 2 bad arguments), or 1 when no simulator answers.
int runControl(const std::vector<std::string_view>& args);

}  // namespace pelmor::sim
