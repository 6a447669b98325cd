// The worker's run flag: the pause between polls ends at its deadline, or at once when the
// flag is cleared, however many threads sleep on it.
#include "run_flag.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace pelmor {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFarAway = std::chrono::hours(1);

// The scheduler state of one of this process's threads ('S' while it sleeps).
char threadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');  // the name may hold spaces and parentheses
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Starts `count` threads that sleep on `flag` until kFarAway, and returns once every one of
// them is asleep in the kernel.
std::vector<std::thread> sleepersOn(RunFlag& flag, int count) {
  std::vector<std::atomic<pid_t>> tids(static_cast<std::size_t>(count));
  std::vector<std::thread> sleepers;
  for (auto& tid : tids) {
    sleepers.emplace_back([&flag, &tid] {
      tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
      flag.sleepUntil(Clock::now() + kFarAway);
    });
  }
  for (auto& tid : tids) {
    while (tid.load() == 0 || threadState(tid.load()) != 'S') std::this_thread::yield();
  }
  return sleepers;
}

TEST(RunFlag, ClearingWakesEverySleeperAtOnce) {
  RunFlag flag;
  flag.store(1);
  std::vector<std::thread> sleepers = sleepersOn(flag, 3);
  flag.store(0);
  for (std::thread& t : sleepers) t.join();  // a missed wake-up hangs here for an hour
  EXPECT_EQ(flag.load(), 0);
}

TEST(RunFlag, SettingAgainAfterAClearMakesTheNextPauseSleep) {
  RunFlag flag;
  flag.store(1);
  flag.store(0);
  flag.store(1);  // a new recording on the same slot
  std::vector<std::thread> sleepers = sleepersOn(flag, 1);
  flag.store(0);
  sleepers.front().join();
}

TEST(RunFlag, APauseOnAClearFlagReturnsWithoutSleeping) {
  RunFlag flag;
  flag.sleepUntil(Clock::now() + kFarAway);
  flag.store(1);
  flag.store(0);
  flag.sleepUntil(Clock::now() + kFarAway);
}

TEST(RunFlag, APauseWhileSetLastsUntilItsDeadline) {
  RunFlag flag;
  flag.store(1);
  for (const auto ahead : {std::chrono::milliseconds(-5), std::chrono::milliseconds(0),
                           std::chrono::milliseconds(15)}) {
    const Clock::time_point deadline = Clock::now() + ahead;
    flag.sleepUntil(deadline);
    EXPECT_GE(Clock::now(), deadline) << ahead.count() << " ms ahead";
  }
  EXPECT_EQ(flag.load(), 1);
}

}  // namespace
}  // namespace pelmor
