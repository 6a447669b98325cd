#include <cstdint>
#include <cstdio>

#include "arguments.h"
#include "commands.h"
#include "library_session.h"
#include "pelmordrv.h"
#include "unit_access.h"

namespace pelmorctl {
namespace {

// An actual period of zero or less is the library's sign that the request is out of range.
void printActual(const char* what, std::int32_t requestNs, double actualNs, const char* range) {
  if (actualNs > 0.0) {
    std::printf("%s: %.1f ns (requested %d ns)\n", what, actualNs, requestNs);
  } else {
    std::printf("%s: out of range (%s)\n", what, range);
  }
}

// A period that neither clock can run at is a failure; one that only one of them can, an
// answer.
int showPeriods(std::int32_t requestNs) {
  const double sampleClock = PELMOR_IntClk(requestNs);
  const double clockOutput = PELMOR_ExtTimer(requestNs);
  printActual("internal sample clock", requestNs, sampleClock, "50 us ... 1 s");
  printActual("clock output", requestNs, clockOutput, "1 us ... 500 ms");
  return sampleClock > 0.0 || clockOutput > 0.0 ? kExitOk : kExitFailure;
}

int programOutput(std::int16_t id, std::int32_t requestNs) {
  const double actual = PELMOR_ExtTimer(requestNs);
  // Checked before the session is opened, so an impossible period ends as a usage error without
  // any unit being touched.
  if (actual <= 0.0) throw UsageError("clock output period must be 1 us ... 500 ms");
  LibrarySession session;
  if (!unitPresent(id)) return kExitFailure;
  if (const int result = PELMOR_ExtTimer_Set(id, requestNs); result != 0) {
    return reportFailure("programming the clock output", result);
  }
  std::printf("clock output on D1: %.1f ns (requested %d ns)\n", actual, requestNs);
  return kExitOk;
}

}  // namespace

int runClock(const CommandLine& line) {
  const auto& args = line.args;
  if (args.size() == 1) return showPeriods(parsePeriodNs(args[0], "period"));
  if (args.size() == 3 && args[1] == "--out") {
    const std::int16_t id = parseDeviceId(args[0]);
    return programOutput(id, parsePeriodNs(args[2], "period"));
  }
  if (args.size() == 2 && args[1].starts_with("--out=")) {
    // Both spellings of the option end in the same call; 6 is the length of "--out=", so
    // "--out=1ms" leaves "1ms".
    const std::int16_t id = parseDeviceId(args[0]);
    return programOutput(id, parsePeriodNs(args[1].substr(6), "period"));
  }
  throw UsageError("clock takes a PERIOD, or a device ID with --out PERIOD");
}

}  // namespace pelmorctl
