// A recording worker's run flag, on which the worker also sleeps between polls: clearing it
// wakes a sleeping worker at once. The pause is one futex wait on the flag itself, with no lock
// around it, so a poll cycle pays one system call for its pause and nothing for the lock a
// condition variable would take and hand back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace pelmor {

class RunFlag {
 public:
  std::uint8_t load() const { return static_cast<std::uint8_t>(word_.load()); }
  // Storing 0 wakes every thread in sleepUntil().
  void store(std::uint8_t value);
  // Returns at `deadline` on the steady clock, or once the flag is 0 (at once when it already
  // is).
  void sleepUntil(std::chrono::steady_clock::time_point deadline) const;

 private:
  // The futex word: 32 bits, as the kernel reads it.
  mutable std::atomic<std::uint32_t> word_{0};
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                std::atomic<std::uint32_t>::is_always_lock_free);
};

}  // namespace pelmor
