// Where a unit's firmware reads the time: the server passes the machine's steady clock, tests a
// manual one that they advance, so that every exchange is deterministic.
#pragma once

#include <chrono>
#include <cstdint>

namespace pelmor::firmware {

// Read from the thread that drives the firmware; implementations decide whether they may be
// shared further (see each below).
class SteadyClock {
 public:
  virtual ~SteadyClock() = default;
  // Nanoseconds since an arbitrary fixed start; never goes back.
  virtual std::int64_t nowNs() const = 0;
};

// The machine's monotonic clock: std::chrono::steady_clock, which is CLOCK_MONOTONIC on Linux,
// so its readings compare directly with a host program's on the same machine. Stateless: any
// thread.
class SystemSteadyClock final : public SteadyClock {
 public:
  std::int64_t nowNs() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

// A clock that moves only when told. One thread at a time (the test's).
class ManualClock final : public SteadyClock {
 public:
  std::int64_t nowNs() const override { return nowNs_; }
  void advanceNs(std::int64_t ns) { nowNs_ += ns; }

 private:
  std::int64_t nowNs_ = 0;
};

}  // namespace pelmor::firmware
