/*
 * Shows or changes the two digital lines of a unit. runDio() checks the arguments in full before
 * it opens the session, then calls show() for a lone device ID or set() when a line and a setting
 * follow. Both return the exit status.
 */
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "arguments.h"
#include "commands.h"
#include "library_session.h"
#include "pelmordrv.h"
#include "unit_access.h"

namespace pelmorctl {
namespace {

// Indexed by the mode byte that PELMOR_DIO_Status() reports, so the order matters; show() prints
// "unknown" for a byte past the end.
constexpr std::array<std::string_view, 4> kModeNames = {"input", "output-low", "output-high",
                                                        "clock-output"};

std::uint8_t parseLine(std::string_view text) {
  if (text == "D0" || text == "d0") return 0;
  if (text == "D1" || text == "d1") return 1;
  throw UsageError("line '" + std::string(text) + "': must be D0 or D1");
}

int show(std::int16_t id) {
  std::uint8_t levels = 0;
  std::uint8_t modes[2] = {};
  if (const int result = PELMOR_DIO_In(id, &levels); result != 0) {
    return reportFailure("reading D0/D1 levels", result);
  }
  if (const int result = PELMOR_DIO_Status(id, modes); result != 0) {
    return reportFailure("reading D0/D1 modes", result);
  }
  for (int line = 0; line < 2; ++line) {
    const std::string_view mode =
        modes[line] < kModeNames.size() ? kModeNames[modes[line]] : "unknown";
    // The mode is a string_view, which need not end in a null, so its length is passed along. Bit
    // n of levels belongs to line n: a value of 2 prints D0 low and D1 high.
    std::printf("D%d %.*s %s\n", line, static_cast<int>(mode.size()), mode.data(),
                (levels >> line) & 1 ? "high" : "low");
  }
  return kExitOk;
}

int set(std::int16_t id, std::uint8_t line, std::string_view setting) {
  if (setting == "input") {
    const int result = PELMOR_DIO_Dir(id, line, 0);
    return result == 0 ? kExitOk : reportFailure("making the line an input", result);
  }
  // The latch is set before the line becomes an output, so it never drives the old level.
  const std::uint8_t level = setting == "high" ? 1 : 0;
  if (const int result = PELMOR_DIO_Out(id, line, level); result != 0) {
    return reportFailure("setting the output level", result);
  }
  const int result = PELMOR_DIO_Dir(id, line, 1);
  return result == 0 ? kExitOk : reportFailure("making the line an output", result);
}

}  // namespace

int runDio(const CommandLine& line) {
  const auto& args = line.args;
  if (args.size() != 1 && args.size() != 3) {
    throw UsageError("dio takes a device ID, optionally followed by a line and a setting");
  }
  const std::int16_t id = parseDeviceId(args[0]);
  std::uint8_t dioLine = 0;
  if (args.size() == 3) {
    dioLine = parseLine(args[1]);
    // set() relies on this check, because it treats any setting other than "input" and "high" as
    // low.
    if (args[2] != "input" && args[2] != "low" && args[2] != "high") {
      throw UsageError("setting '" + args[2] + "': must be input, low or high");
    }
  }
  LibrarySession session;
  if (!unitPresent(id)) return kExitFailure;
  return args.size() == 1 ? show(id) : set(id, dioLine, args[2]);
}

}  // namespace pelmorctl
