// pelmor-sim: emulated units on the simulator bus (`run`) and their control (`ctl`).
#include <cstdio>
#include <string_view>
#include <vector>

#include "control_client.h"
#include "run_command.h"

namespace {

constexpr const char* kUsage =
    "usage: pelmor-sim run [OPTIONS]         serve emulated units (see run --help)\n"
    "       pelmor-sim ctl [OPTIONS] COMMAND  control a running simulator (see ctl --help)\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::vector<std::string_view> rest(args.begin() + 1, args.end());
  if (args[0] == "run") return pelmor::sim::runSimulator(rest);
  if (args[0] == "ctl") return pelmor::sim::runControl(rest);
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fprintf(stderr, "pelmor-sim: unknown command '%s'\n%s", argv[1], kUsage);
  return 2;
}
