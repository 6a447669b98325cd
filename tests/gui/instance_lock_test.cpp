// The lock that keeps a second Vorpane off the units of the first.
#include "instance_lock.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorpane {
namespace {

struct PathCase {
  const char* name;
  const char* runtimeDir;
  const char* bus;
  const char* expected;
};

class LockPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(LockPathTest, OneFilePerUserAndBus) {
  const PathCase& c = GetParam();
  EXPECT_EQ(InstanceLock::pathFor(c.runtimeDir, 1000, c.bus), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LockPathTest,
    ::testing::Values(PathCase{"RuntimeDir", "/run/user/1000", "", "/run/user/1000/vorpane.lock"},
                      PathCase{"NoRuntimeDir", nullptr, "", "/tmp/vorpane-1000.lock"},
                      PathCase{"RelativeRuntimeDirIsIgnored", "run", "", "/tmp/vorpane-1000.lock"},
                      PathCase{"Bus", "/run/user/1000", "vorpane-display.42",
                               "/run/user/1000/vorpane-bus-vorpane-display.42.lock"},
                      // A name cannot leave the directory nor meet another name's file.
                      PathCase{"BusWithSlashes", nullptr, "../../etc/x",
                               "/tmp/vorpane-1000-bus-%2E.%2F..%2Fetc%2Fx.lock"},
                      PathCase{"BusWithPercent", nullptr, "a%2Fb",
                               "/tmp/vorpane-1000-bus-a%252Fb.lock"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

class InstanceLockTest : public ::testing::Test {
 protected:
  InstanceLockTest() {
    dir_ = scratch_.str();
    path_ = dir_ + "/vorpane.lock";
  }

  pelmor::testing::ScratchDir scratch_{"vorpane-lock-test"};
  std::string dir_;
  std::string path_;
  std::string error_;
};

TEST_F(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstGoes) {
  auto first = std::make_unique<InstanceLock>();
  ASSERT_EQ(first->acquire(path_, error_), InstanceLock::Result::Acquired) << error_;
  InstanceLock second;
  EXPECT_EQ(second.acquire(path_, error_), InstanceLock::Result::HeldElsewhere);
  EXPECT_FALSE(second.held());
  // Another bus is another file: not held.
  InstanceLock other;
  EXPECT_EQ(other.acquire(dir_ + "/vorpane-bus-b.lock", error_), InstanceLock::Result::Acquired);
  first.reset();
  EXPECT_EQ(second.acquire(path_, error_), InstanceLock::Result::Acquired);
}

// A holder killed without a chance to clean up leaves no stale lock behind.
TEST_F(InstanceLockTest, KilledHolderLeavesNoStaleLock) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstanceLock lock;
    std::string error;
    const char held = lock.acquire(path_, error) == InstanceLock::Result::Acquired ? 'y' : 'n';
    (void)!::write(ready[1], &held, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(held, 'y');
  InstanceLock mine;
  EXPECT_EQ(mine.acquire(path_, error_), InstanceLock::Result::HeldElsewhere);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(mine.acquire(path_, error_), InstanceLock::Result::Acquired) << error_;
}

TEST_F(InstanceLockTest, LinkOrForeignFileIsRefusedWithAReason) {
  const std::string target = dir_ + "/elsewhere";
  std::filesystem::create_symlink(target, path_);
  InstanceLock lock;
  EXPECT_EQ(lock.acquire(path_, error_), InstanceLock::Result::Failed);
  EXPECT_NE(error_.find(path_), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(lock.acquire(dir_ + "/missing/vorpane.lock", error_), InstanceLock::Result::Failed);
}

}  // namespace
}  // namespace vorpane
