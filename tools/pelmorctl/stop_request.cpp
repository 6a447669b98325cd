/*
 * Turns SIGINT and SIGTERM into one process-wide flag that stays set once raised, and offers a
 * sleep that checks it.
 */
#include "stop_request.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace pelmorctl {
namespace {

// Lock-free, so that the signal handler may set it.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onStopSignal(int) {
  g_stop.store(true);
}

}  // namespace

void installStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() {
  return g_stop.load();
}

void waitUnlessStopped(int milliseconds) {
  timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  // After an unrelated signal, the sleep resumes with the remainder nanosleep wrote to left; 1500
  // ms starts as 1 s plus 500000000 ns.
  while (!stopRequested() && nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace pelmorctl
