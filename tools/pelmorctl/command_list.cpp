/*
 * Prints the IDs of the units present, one per line in rising order, after waitForUnitsToSettle()
 * has returned; finding none is still a success.
 */
#include <cstdio>

#include "arguments.h"
#include "commands.h"
#include "library_session.h"
#include "pelmordrv.h"
#include "settle.h"

namespace pelmorctl {

int runList(const CommandLine& line) {
  if (!line.args.empty()) throw UsageError("list takes no arguments");
  LibrarySession session;
  const PresentSet present = waitForUnitsToSettle();
  if (present.none()) {
    std::puts("no units present");
    return kExitOk;
  }
  for (int id = 0; id < PELMOR_DEVICE_COUNT; ++id) {
    if (present[id]) std::printf("%d\n", id);
  }
  return kExitOk;
}

}  // namespace pelmorctl
