#include <cstdint>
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
    if (!present[id]) continue;
    PELMOR_UnitIdentity identity{};
    identity.size = sizeof identity;
    if (PELMOR_Unit_Identity(static_cast<std::int16_t>(id), &identity) != 0) {
      std::printf("%d\n", id);  // unplugged just now
      continue;
    }
    std::printf("%d  %s  serial %s  bcd %04x%s\n", id,
                identity.location[0] != '\0' ? identity.location : "-",
                identity.serial[0] != '\0' ? identity.serial : "-", identity.bcd_device,
                identity.duplicate_id != 0 ? "  duplicate-id" : "");
  }
  return kExitOk;
}

}  // namespace pelmorctl
