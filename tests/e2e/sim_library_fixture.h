// The library loaded against a pelmor-sim of the test's own, and helpers to run recordings.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "command_transport.h"
#include "library_on_bus.h"
#include "pelmordrv.h"
#include "registration_watch.h"
#include "sim_process.h"

namespace pelmor::testing {

// Which sample pair each drained index must be; returns an empty string when it matches, else
// what is wrong.
using PairCheck =
    std::function<std::string(std::int64_t index, std::int16_t ch1, std::int16_t ch2)>;

class SimLibrary : public ::testing::Test {
 protected:
  void TearDown() override {
    PELMOR_Unload();
    forgetSimulatorBus();
    setTransferTimeoutMsForTesting(usbkit::kTransferTimeoutMs);
  }

  // Points the library at the bus `busName` and loads it; waits for `units` registrations.
  void loadOn(const std::string& busName, int units) {
    useSimulatorBus(busName);
    PELMOR_Load();
    waitForRegistrations(units);
  }

  // Starts a simulator with ARGS and loads the library on it, waiting for `units` units.
  void startWith(const std::vector<std::string>& args, int units) {
    sim_ = std::make_unique<SimProcess>(args);
    ASSERT_TRUE(sim_->ready());
    loadOn(sim_->busName(), units);
  }

  void waitForRegistrations(int more) {
    handled_ += more;
    ASSERT_TRUE(watcher_.waitForHandled(handled_)) << "units did not register";
  }

  std::uint8_t state(std::int16_t id) {
    std::uint8_t s = 0;
    std::int32_t count = 0;
    EXPECT_EQ(PELMOR_Get_Status(id, &s, &count), kSuccess);
    return s;
  }

  // Drains `id` every few milliseconds, as a client does, checking every pair, until `enough`
  // pairs have come or the recording has ended; then stops it and drains the rest. Returns the
  // number of pairs drained.
  std::int64_t drainChecked(std::int16_t id, std::int64_t enough, const PairCheck& check,
                            bool stop = true);

  std::unique_ptr<SimProcess> sim_;
  RegistrationWatch watcher_;
  int handled_ = 0;
};

// The simulator's default CH1 counter: code n mod 4096 for sample n since the start.
inline std::int16_t counterCh1(std::int64_t n) {
  return static_cast<std::int16_t>(n & 0x0FFF);
}
inline std::int16_t counterCh2(std::int64_t n) {
  return static_cast<std::int16_t>((n + 2048) & 0x0FFF);
}

// A pair check's words: "" when the pair is the one wanted.
inline std::string expectPair(std::int16_t ch1, std::int16_t ch2, std::int16_t wantCh1,
                              std::int16_t wantCh2) {
  if (ch1 == wantCh1 && ch2 == wantCh2) return "";
  return "got (" + std::to_string(ch1) + "," + std::to_string(ch2) + ") want (" +
         std::to_string(wantCh1) + "," + std::to_string(wantCh2) + ")";
}

// Both channels' counters from wherever the first pair stands (where a soft trigger fell is not
// known in advance); from there on every pair follows.
inline PairCheck countersFromTheFirstPair() {
  auto first = std::make_shared<std::int64_t>(-1);
  return [first](std::int64_t i, std::int16_t ch1, std::int16_t ch2) {
    if (*first < 0) *first = ch1;
    return expectPair(ch1, ch2, counterCh1(*first + i), counterCh2(*first + i));
  };
}

}  // namespace pelmor::testing
