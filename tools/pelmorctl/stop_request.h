// Ctrl-C (SIGINT) and SIGTERM during a recording ask it to stop; the handler only sets a flag
// that the drain loop looks at, and interrupts the loop's wait so that it looks at once.
#pragma once

namespace pelmorctl {

// Installs the handlers (without SA_RESTART, so that a wait returns early).
void installStopHandlers();
bool stopRequested();
// Sleeps up to `milliseconds`; returns early when a stop is requested.
void waitUnlessStopped(int milliseconds);

}  // namespace pelmorctl
