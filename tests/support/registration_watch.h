// Counts the library's finished attach and detach handlers, so that a test can wait for a
// registration instead of polling PELMOR_Chk.
//
// The library's notification thread calls the listener; the waiting thread blocks on
// changed_. mutex_ guards handled_.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pelmor::testing {

class RegistrationWatch {
 public:
  // Installs itself as the library's registration listener; the destructor removes it.
  RegistrationWatch();
  ~RegistrationWatch();
  RegistrationWatch(const RegistrationWatch&) = delete;
  RegistrationWatch& operator=(const RegistrationWatch&) = delete;

  // Only a safety net: a sound library, or udev in an emulated guest, reports within seconds.
  static constexpr std::chrono::seconds kSafetyNet{60};

  // The handlers finished since construction, to wait for more later.
  std::uint64_t handled() const;
  // Blocks until `count` handlers in all have finished since construction; false at the
  // safety net, which only a broken library reaches.
  bool waitForHandled(std::uint64_t count);
  // Blocks until `more` handlers past `since` have finished; false at the safety net.
  bool waitFor(std::uint64_t since, std::uint64_t more) { return waitForHandled(since + more); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t handled_ = 0;
};

}  // namespace pelmor::testing
