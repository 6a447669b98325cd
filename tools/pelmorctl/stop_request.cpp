#include "stop_request.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace pelmorctl {
namespace {

// Lock-free, so that the signal handler may set it.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onStopSignal(int) {
  g_stop.store(true);
}

// Every signal whose default action ends the process, but those that report a fault of the
// process itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS): after one of
// those nothing can be relied on. SIGPIPE is ignored by main, so that a closed pipe shows as a
// failed write, which stops the recording too; SIGXFSZ likewise turns into a failed write.
std::vector<int> terminatingSignals() {
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGXCPU, SIGXFSZ, SIGSTKFLT};
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) signals.push_back(number);
  return signals;
}

}  // namespace

std::span<const int> stopSignals() {
  static const std::vector<int> signals = terminatingSignals();
  return signals;
}

void installStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (const int number : stopSignals()) sigaction(number, &action, nullptr);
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
