/*
 * Puts the wait for a unit and the wording of result codes behind messages on standard error.
 */
#include "unit_access.h"

#include <cstdio>
#include <string>

#include "arguments.h"
#include "result_text.h"
#include "settle.h"

namespace pelmorctl {

bool unitPresent(std::int16_t id) {
  if (waitForUnit(id)) return true;
  std::fprintf(stderr, "pelmorctl: no unit with device ID %d\n", id);
  return false;
}

int reportFailure(std::string_view what, int resultCode) {
  // A string_view need not end in a null, which %s relies on, hence the copy.
  const std::string text(what);
  std::fprintf(stderr, "pelmorctl: %s failed: %s\n", text.c_str(), resultText(resultCode).c_str());
  return kExitFailure;
}

}  // namespace pelmorctl
