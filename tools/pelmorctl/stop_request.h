// A signal that would end the tool during a recording asks it to stop instead: Ctrl-C
// (SIGINT), SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 and every other signal whose default is to end
// the process and that may be caught. The handler only sets a flag that the drain loop looks
// at, and interrupts the loop's wait so that it looks at once; the loop then stops the unit and
// keeps every sample.
#pragma once

#include <span>

namespace pelmorctl {

// The signals installStopHandlers catches.
std::span<const int> stopSignals();
// Installs the handlers (without SA_RESTART, so that a wait returns early).
void installStopHandlers();
bool stopRequested();
// Sleeps up to `milliseconds`; returns early when a stop is requested.
void waitUnlessStopped(int milliseconds);

}  // namespace pelmorctl
