// A one-shot signal from the thread that completes a transfer to the thread waiting for it.
// The waiter owns it (on its stack, say); the completing thread touches it only between a
// successful claim and settle, and settle's wake-up names nothing but its address, so the
// waiter may be gone by the time the wake-up lands (a stale wake-up is a spurious one). No lock
// is taken on either side: the woken thread never blocks again on something the waker holds.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace pelmor::usbkit {

class CompletionSignal {
 public:
  // Ready for a new wait. Only the waiter calls it, while nobody else can reach the signal.
  void arm() { state_.store(kWaiting, std::memory_order_relaxed); }

  // The completing side: true for the one claim that wins; it then fills in the result and
  // calls settle(). Callers decide under their own lock who may claim.
  bool claim() {
    std::uint32_t expected = kWaiting;
    return state_.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel);
  }
  // Publishes what the claimer wrote and wakes the waiter. The last touch of the signal.
  void settle() {
    std::atomic<std::uint32_t>* const address = &state_;
    address->store(kSettled, std::memory_order_release);
    futex(address, FUTEX_WAKE_PRIVATE, 1, nullptr);
  }

  // The waiting side gives up: true when nobody had claimed it, so nobody will; false when a
  // claimer is filling in the result (wait() for it then).
  bool abandon() {
    std::uint32_t expected = kWaiting;
    return state_.compare_exchange_strong(expected, kAbandoned, std::memory_order_acq_rel);
  }

  // True once settled; false when `deadline` passed first.
  bool waitUntil(std::chrono::steady_clock::time_point deadline) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    const timespec until{static_cast<time_t>(ns / 1'000'000'000),
                         static_cast<long>(ns % 1'000'000'000)};
    for (;;) {
      const std::uint32_t seen = state_.load(std::memory_order_acquire);
      if (seen == kSettled) return true;
      if (seen == kAbandoned) return false;
      // steady_clock is CLOCK_MONOTONIC here; the bitset form takes an absolute time on it.
      if (futexWaitUntil(seen, until) == ETIMEDOUT) {
        return state_.load(std::memory_order_acquire) == kSettled;
      }
    }
  }
  // Until settled; for a claimed signal, or where the completion is certain to come.
  void wait() {
    for (;;) {
      const std::uint32_t seen = state_.load(std::memory_order_acquire);
      if (seen == kSettled || seen == kAbandoned) return;
      futex(&state_, FUTEX_WAIT_PRIVATE, seen, nullptr);
    }
  }

 private:
  static constexpr std::uint32_t kWaiting = 0;
  static constexpr std::uint32_t kClaimed = 1;
  static constexpr std::uint32_t kSettled = 2;
  static constexpr std::uint32_t kAbandoned = 3;

  static long futex(std::atomic<std::uint32_t>* address, int op, std::uint32_t value,
                    const timespec* timeout) {
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(address), op, value, timeout,
                     nullptr, 0);
  }
  int futexWaitUntil(std::uint32_t seen, const timespec& until) {
    const long result =
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state_), FUTEX_WAIT_BITSET_PRIVATE,
                  seen, &until, nullptr, FUTEX_BITSET_MATCH_ANY);
    return result == 0 ? 0 : errno;
  }

  std::atomic<std::uint32_t> state_{kWaiting};
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                std::atomic<std::uint32_t>::is_always_lock_free);
};

}  // namespace pelmor::usbkit
