#include <cstdio>

#include "arguments.h"
#include "commands.h"
#include "library_session.h"
#include "pelmordrv.h"
#include "settle.h"
#include "unit_access.h"

namespace pelmorctl {

int runList(const CommandLine& line) {
  if (!line.args.empty()) throw UsageError("list takes no arguments");
  LibrarySession session;
  const PresentSet present = waitForUnitsToSettle();
  if (present.none()) {
    // Not the same as no units: the units the simulator has are not shown to this process.
    if (const auto refusal = simulatorRefusal()) {
      std::fprintf(stderr, "pelmorctl: the simulator refused this connection: %s\n",
                   refusal->c_str());
      return kExitFailure;
    }
    std::puts("no units present");
    return kExitOk;
  }
  for (int id = 0; id < PELMOR_DEVICE_COUNT; ++id) {
    if (present[id]) std::printf("%d\n", id);
  }
  return kExitOk;
}

}  // namespace pelmorctl
