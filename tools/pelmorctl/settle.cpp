/*
 * Polls PELMOR_Chk, where 0 counts as present, with 20 ms between rounds. waitForUnitsToSettle
 * returns the set once it has stayed the same for 400 ms, waitForUnit as soon as its unit answers;
 * both give up after about 3 s.
 */
#include "settle.h"

#include <chrono>
#include <thread>

#include "pelmordrv.h"

namespace pelmorctl {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuietPeriod = std::chrono::milliseconds(400);
constexpr auto kLimit = std::chrono::seconds(3);
constexpr auto kPollStep = std::chrono::milliseconds(20);

}  // namespace

PresentSet presentUnits() {
  PresentSet present;
  for (int16_t id = 0; id < PELMOR_DEVICE_COUNT; ++id) present[id] = PELMOR_Chk(id) == 0;
  return present;
}

PresentSet waitForUnitsToSettle() {
  const auto start = Clock::now();
  PresentSet last = presentUnits();
  auto lastChange = start;
  // A change restarts the quiet period, while the limit ends the wait even if units keep coming
  // and going.
  while (Clock::now() - lastChange < kQuietPeriod && Clock::now() - start < kLimit) {
    std::this_thread::sleep_for(kPollStep);
    const PresentSet now = presentUnits();
    if (now != last) {
      last = now;
      lastChange = Clock::now();
    }
  }
  return last;
}

bool waitForUnit(std::int16_t id) {
  const auto deadline = Clock::now() + kLimit;
  while (PELMOR_Chk(id) != 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

}  // namespace pelmorctl
