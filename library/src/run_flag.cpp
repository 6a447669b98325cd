#include "run_flag.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace pelmor {
namespace {

std::uint32_t* futexWord(std::atomic<std::uint32_t>& word) {
  return reinterpret_cast<std::uint32_t*>(&word);
}

}  // namespace

void RunFlag::store(std::uint8_t value) {
  word_.store(value);
  if (value == 0) ::syscall(SYS_futex, futexWord(word_), FUTEX_WAKE_PRIVATE, INT_MAX);
}

void RunFlag::sleepUntil(std::chrono::steady_clock::time_point deadline) const {
  // The steady clock is CLOCK_MONOTONIC, the clock FUTEX_WAIT_BITSET's absolute time-out is on.
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  const timespec until{static_cast<time_t>(ns / 1'000'000'000),
                       static_cast<long>(ns % 1'000'000'000)};
  // The kernel sleeps only while the word still holds the value read here, so a clear between
  // the read and the wait is never missed.
  for (std::uint32_t value = word_.load(); value != 0; value = word_.load()) {
    const long slept = ::syscall(SYS_futex, futexWord(word_), FUTEX_WAIT_BITSET_PRIVATE, value,
                                 &until, nullptr, FUTEX_BITSET_MATCH_ANY);
    if (slept != 0 && errno == ETIMEDOUT) return;
    // Woken by a store, a signal, or a call the kernel refused: the deadline still holds.
    if (std::chrono::steady_clock::now() >= deadline) return;
  }
}

}  // namespace pelmor
