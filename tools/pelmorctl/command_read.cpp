/*
 * Makes one conversion on each of a unit's two channels and prints the raw codes with their volts.
 * Printing starts only after both conversions succeed, so a failure on the second leaves no half
 * result on standard output.
 */
#include <cstdint>
#include <cstdio>

#include "arguments.h"
#include "commands.h"
#include "library_session.h"
#include "pelmordrv.h"
#include "sample_volts.h"
#include "unit_access.h"

namespace pelmorctl {

int runRead(const CommandLine& line) {
  if (line.args.size() != 1) throw UsageError("read takes one device ID");
  const std::int16_t id = parseDeviceId(line.args[0]);
  LibrarySession session;
  if (!unitPresent(id)) return kExitFailure;
  std::uint16_t codes[2] = {};
  for (std::uint8_t channel = 0; channel < 2; ++channel) {
    const int result = PELMOR_Ad_Single(id, channel, &codes[channel]);
    if (result != 0)
      return reportFailure(channel == 0 ? "conversion on CH1" : "conversion on CH2", result);
  }
  for (int channel = 0; channel < 2; ++channel) {
    std::printf("CH%d %u %.4f V\n", channel + 1, codes[channel], codeToVolts(codes[channel]));
  }
  return kExitOk;
}

}  // namespace pelmorctl
