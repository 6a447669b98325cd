// The library in processes that end or fork while it works: lifetime-client runs as a child
// against a pelmor-sim of the test's own, so that a crash or a hang is seen as a wrong exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "sim_process.h"

namespace pelmor::testing {
namespace {

// A safety net against a hang only; a sound run takes a small fraction of it.
constexpr auto kSafetyNet = std::chrono::seconds(120);

// How lifetime-client ended.
struct Ending {
  bool exited = false;
  int status = -1;  // the exit status, or the signal that ended it
  bool hung = false;
};

Ending runClient(const std::string& busName, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {PELMOR_LIFETIME_CLIENT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  const ChildOutcome outcome = runProgram(argv, {.env = {{"PELMOR_SIM_BUS", busName}}}, kSafetyNet);
  // What it printed goes where it would have gone had it run in a terminal: the test's log.
  std::fputs(outcome.out.c_str(), stdout);
  std::fputs(outcome.err.c_str(), stderr);
  Ending ending;
  ending.hung = outcome.hung;
  ending.exited = outcome.exited;
  ending.status = outcome.exited ? outcome.exitStatus : outcome.signal;
  return ending;
}

// PELMOR_EXIT_ROUNDS overrides how many processes each case runs.
int exitRounds() {
  const char* rounds = std::getenv("PELMOR_EXIT_ROUNDS");
  return rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 200;
}

class SimUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<SimProcess>(
        std::vector<std::string>{"--unit", "0", "--unit", "1", "--unit", "2"});
    ASSERT_TRUE(sim_->ready());
  }
  std::unique_ptr<SimProcess> sim_;
};

// exit() from main while eight threads are inside exports: the status is always the one given,
// never a signal, however far the threads have got.
class ExitWhileCalling : public SimUnits, public ::testing::WithParamInterface<bool> {};

TEST_P(ExitWhileCalling, KeepsTheExitStatus) {
  const bool record = GetParam();
  int wrong = 0;
  for (int round = 0; round < exitRounds() && wrong < 5; ++round) {
    const int status = 3 + round % 50;
    std::vector<std::string> args = {"exit", std::to_string(status), std::to_string(round)};
    if (record) args.push_back("record");
    const Ending ending = runClient(sim_->busName(), args);
    if (ending.hung || !ending.exited || ending.status != status) {
      ++wrong;
      ADD_FAILURE() << "round " << round << ": "
                    << (ending.hung     ? std::string("hung")
                        : ending.exited ? "exit status " + std::to_string(ending.status)
                                        : "signal " + std::to_string(ending.status))
                    << ", want exit status " << status;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Recording, ExitWhileCalling, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Recording" : "Idle"; });

// fork() after PELMOR_Load: the child inherits a library that is not loaded; exiting,
// unloading or loading its own works there, and the parent's calls and recording go on.
struct ForkCase {
  const char* name;
  const char* childPlan;
  bool record;
};

void PrintTo(const ForkCase& c, std::ostream* out) {
  *out << c.name;
}

class ForkAfterLoad : public SimUnits, public ::testing::WithParamInterface<ForkCase> {};

TEST_P(ForkAfterLoad, ChildStartsUnloadedAndParentGoesOn) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer ends a child of a multi-threaded process that starts threads, and does not
  // follow locks across fork().
  GTEST_SKIP() << "fork of a multi-threaded process is not supported under ThreadSanitizer";
#endif
  const ForkCase& c = GetParam();
  std::vector<std::string> args = {"fork", c.childPlan, "5"};
  if (c.record) args.push_back("record");
  const Ending ending = runClient(sim_->busName(), args);
  EXPECT_FALSE(ending.hung);
  EXPECT_TRUE(ending.exited) << "signal " << ending.status;
  EXPECT_EQ(ending.status, 0) << "lifetime-client printed why on standard error";
}

INSTANTIATE_TEST_SUITE_P(Plans, ForkAfterLoad,
                         ::testing::Values(ForkCase{"ChildExits", "exit", false},
                                           ForkCase{"ChildExitsParentRecording", "exit", true},
                                           ForkCase{"ChildUnloads", "unload", false},
                                           ForkCase{"ChildUnloadsParentRecording", "unload", true},
                                           ForkCase{"ChildLoadsItsOwn", "load", false},
                                           ForkCase{"ChildLoadsItsOwnParentRecording", "load",
                                                    true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmor::testing
