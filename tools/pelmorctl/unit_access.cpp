#include "unit_access.h"

#include <cstdio>
#include <string>

#include "arguments.h"
#include "pelmordrv.h"
#include "result_text.h"
#include "settle.h"

namespace pelmorctl {

std::optional<std::string> simulatorRefusal() {
  PELMOR_SimBusStatus status{};
  status.size = sizeof status;
  if (PELMOR_Sim_Bus_Status(&status) != 0 || status.standing != PELMOR_SIM_BUS_REFUSED) {
    return std::nullopt;
  }
  return std::string(status.reason);
}

bool unitPresent(std::int16_t id) {
  if (waitForUnit(id)) return true;
  if (const auto refusal = simulatorRefusal()) {
    std::fprintf(stderr,
                 "pelmorctl: no unit with device ID %d: the simulator refused this connection: "
                 "%s\n",
                 id, refusal->c_str());
  } else {
    std::fprintf(stderr, "pelmorctl: no unit with device ID %d\n", id);
  }
  return false;
}

int reportFailure(std::string_view what, int resultCode) {
  // A string_view need not end in a null, which %s relies on, hence the copy.
  const std::string text(what);
  std::fprintf(stderr, "pelmorctl: %s failed: %s\n", text.c_str(), resultText(resultCode).c_str());
  return kExitFailure;
}

}  // namespace pelmorctl
