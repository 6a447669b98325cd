// The simulator's control language: one line of words per request, one reply per request.
//
// Not thread-safe: runs on the simulator's event loop (or a test's thread), like the hub.
#pragma once

#include <string>
#include <string_view>

#include "bus_hub.h"

namespace pelmor::sim {

// Status of a control reply, and the exit code of `pelmor-sim ctl`.
inline constexpr int kControlOk = 0;
inline constexpr int kControlFailed = 1;  // understood, but not possible now
inline constexpr int kControlUsage = 2;   // not understood; the text is the usage

struct ControlResult {
  int status = kControlOk;
  std::string text;
  bool quit = false;  // the simulator ends after this reply has gone out
};

class ControlCommands {
 public:
  // `hub` is borrowed and must outlive this object. `externalClockHz` is the external clock
  // rate of the units that `add` makes.
  explicit ControlCommands(BusHub& hub, double externalClockHz = firmware::kDefaultExternalClockHz)
      : hub_(hub), externalClockHz_(externalClockHz) {}

  ControlResult run(std::string_view request);

 private:
  BusHub& hub_;
  double externalClockHz_;
};

// Every control command with its arguments.
std::string controlUsage();

}  // namespace pelmor::sim
