// pelmorctl's one-shot commands run as a user runs them, against a simulator of the test's own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ctl_child.h"
#include "sim_process.h"
#include "simbus_socket.h"

namespace pelmor::testing {
namespace {

using Args = std::vector<std::string>;

class PelmorctlCommands : public ::testing::Test {
 protected:
  // Unit 3 sees fixed voltages (1.25 V, -1 V) so that a conversion's text is exact.
  SimProcess sim{{"--unit", "3:dc,v=1.25:dc,v=-1", "--unit", "5"}};
  ScratchDir scratch;

  ChildOutcome run(const Args& args, const ChildSetup& setup = {}) {
    return runCtl(sim.busName(), args, setup);
  }
};

TEST_F(PelmorctlCommands, ListPrintsThePresentIdsWithWhereEachIsAndFollowsUnplugs) {
  ASSERT_TRUE(sim.ready());
  // The simulator numbers its units in the order it plugs them in (u1, u2, ...).
  const std::string at = "  sim:" + sim.busName() + "/unit-";
  const std::string plain = "  serial -  bcd 0000";
  ChildOutcome both = run({"list"});
  EXPECT_EQ(both.exitStatus, 0) << both.err;
  EXPECT_EQ(both.out, "3" + at + "1" + plain + "\n5" + at + "2" + plain + "\n");

  // A second unit under ID 3: the newer one is listed, marked as not the only one.
  sim.control("add 3");
  EXPECT_EQ(run({"list"}).out,
            "3" + at + "3" + plain + "  duplicate-id\n5" + at + "2" + plain + "\n");
  sim.control("unplug u3");
  EXPECT_EQ(run({"list"}).out, "3" + at + "1" + plain + "\n5" + at + "2" + plain + "\n")
      << "each run loads the library anew: the unit left alone under ID 3 is registered";

  sim.control("unplug 5");
  EXPECT_EQ(run({"list"}).out, "3" + at + "1" + plain + "\n");

  sim.control("unplug u1");
  ChildOutcome none = run({"list"});
  EXPECT_EQ(none.exitStatus, 0);
  EXPECT_EQ(none.out, "no units present\n");
}

TEST_F(PelmorctlCommands, ReadPrintsCodeAndVoltsPerChannel) {
  ASSERT_TRUE(sim.ready());
  const ChildOutcome read = run({"read", "3"});
  EXPECT_EQ(read.exitStatus, 0) << read.err;
  // 1.25 V is code 3072; -1 V is code 1229, which reads back as -0.99976 V.
  EXPECT_EQ(read.out, "CH1 3072 1.2500 V\nCH2 1229 -0.9998 V\n");
}

TEST_F(PelmorctlCommands, DioSetsEachLineAndShowsModesAndLevels) {
  ASSERT_TRUE(sim.ready());
  EXPECT_EQ(run({"dio", "3"}).out, "D0 input low\nD1 input low\n");

  struct Case {
    Args set;
    std::string shown;
  };
  const Case cases[] = {
      {{"D0", "high"}, "D0 output-high high\nD1 input low\n"},
      {{"D1", "low"}, "D0 output-high high\nD1 output-low low\n"},
      {{"D1", "high"}, "D0 output-high high\nD1 output-high high\n"},
      {{"D0", "low"}, "D0 output-low low\nD1 output-high high\n"},
      // As an input, D0 reads the level wired to it (high, set below), not its latch.
      {{"D0", "input"}, "D0 input high\nD1 output-high high\n"},
  };
  sim.control("input 3 0 high");
  for (const Case& c : cases) {
    Args args = {"dio", "3"};
    args.insert(args.end(), c.set.begin(), c.set.end());
    const ChildOutcome set = run(args);
    EXPECT_EQ(set.exitStatus, 0) << set.err;
    EXPECT_EQ(run({"dio", "3"}).out, c.shown) << "after dio 3 " << c.set[0] << " " << c.set[1];
  }
}

TEST_F(PelmorctlCommands, ClockPrintsActualPeriodsWithoutAUnit) {
  struct Case {
    std::string request;
    std::string out;
    int exitStatus;
  };
  const Case cases[] = {
      {"100us",
       "internal sample clock: 100000.0 ns (requested 100000 ns)\n"
       "clock output: 100000.0 ns (requested 100000 ns)\n",
       0},
      {"2000",
       "internal sample clock: out of range (50 us ... 1 s)\n"
       "clock output: 2000.0 ns (requested 2000 ns)\n",
       0},
      {"1s",
       "internal sample clock: 1000000000.0 ns (requested 1000000000 ns)\n"
       "clock output: out of range (1 us ... 500 ms)\n",
       0},
      // Neither clock runs at it: an answer that is a failure.
      {"0",
       "internal sample clock: out of range (50 us ... 1 s)\n"
       "clock output: out of range (1 us ... 500 ms)\n",
       1},
      {"999ns",
       "internal sample clock: out of range (50 us ... 1 s)\n"
       "clock output: out of range (1 us ... 500 ms)\n",
       1},
  };
  for (const Case& c : cases) {
    const ChildOutcome clock = runCtl(std::nullopt, {"clock", c.request});
    EXPECT_EQ(clock.exitStatus, c.exitStatus) << c.request;
    EXPECT_EQ(clock.out, c.out) << c.request;
  }
}

TEST_F(PelmorctlCommands, OutputThatCannotBeWrittenFailsWithAMessage) {
  ASSERT_TRUE(sim.ready());
  // Every command that prints its answer: its status stands only when the answer got out.
  const Args cases[] = {
      {"list"}, {"read", "3"}, {"dio", "3"}, {"clock", "1ms"}, {"--help"}, {"read", "--help"},
  };
  ChildSetup full;
  full.stdoutPath = "/dev/full";
  for (const Args& args : cases) {
    const ChildOutcome outcome = run(args, full);
    EXPECT_EQ(outcome.exitStatus, 1) << args[0];
    EXPECT_EQ(outcome.err,
              "pelmorctl: writing to standard output failed: No space left on device\n")
        << args[0];
  }
}

TEST_F(PelmorctlCommands, ClockOutProgramsD1) {
  ASSERT_TRUE(sim.ready());
  const ChildOutcome out = run({"clock", "3", "--out", "1ms"});
  EXPECT_EQ(out.exitStatus, 0) << out.err;
  EXPECT_EQ(out.out, "clock output on D1: 1000000.0 ns (requested 1000000 ns)\n");
  EXPECT_NE(run({"dio", "3"}).out.find("D1 clock-output"), std::string::npos);
}

TEST_F(PelmorctlCommands, AnAbsentUnitIsNamedWithExitStatusOne) {
  ASSERT_TRUE(sim.ready());
  const Args cases[] = {
      {"read", "7"},
      {"dio", "7"},
      {"dio", "7", "D0", "high"},
      {"clock", "7", "--out", "1ms"},
      {"record", "7", "-o", scratch.path("absent.dat").string(), "--samples", "10"},
  };
  for (const Args& args : cases) {
    const ChildOutcome outcome = run(args);
    EXPECT_EQ(outcome.exitStatus, 1) << args[0];
    EXPECT_EQ(outcome.err, "pelmorctl: no unit with device ID 7\n") << args[0];
  }
}

TEST_F(PelmorctlCommands, AFailedExchangeIsReportedWithTheResultMeaning) {
  ASSERT_TRUE(sim.ready());
  struct Case {
    std::string faultOn;
    Args args;
    std::string err;
  };
  const Case cases[] = {
      {"A", {"read", "3"}, "pelmorctl: conversion on CH1 failed: USB communication error (9)\n"},
      {"I", {"dio", "3"}, "pelmorctl: reading D0/D1 levels failed: USB communication error (9)\n"},
      {"F",
       {"clock", "3", "--out", "1ms"},
       "pelmorctl: programming the clock output failed: USB communication error (9)\n"},
  };
  for (const Case& c : cases) {
    sim.control("fault 3 short-reply on " + c.faultOn);
    const ChildOutcome outcome = run(c.args);
    EXPECT_EQ(outcome.exitStatus, 1) << c.args[0];
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST_F(PelmorctlCommands, BadArgumentsGiveUsageAndExitStatusTwo) {
  const std::string file = scratch.path("bad.dat").string();
  const Args cases[] = {
      {},
      {"bogus"},
      {"list", "3"},
      {"read"},
      {"read", "16"},
      {"read", "-1"},
      {"read", "3x"},
      {"read", "3", "4"},
      {"dio", "3", "D2", "high"},
      {"dio", "3", "D0", "up"},
      {"dio", "3", "D0"},
      {"clock"},
      {"clock", "fast"},
      {"clock", "3", "--out", "10ns"},
      {"clock", "3", "--out", "1s"},
      {"clock", "3", "--in", "1ms"},
      {"record", "3"},
      {"record", "-o", file},
      {"record", "3", "-o"},
      {"record", "3", "-o", file, "--period", "10us"},
      {"record", "3", "-o", file, "--period", "60us"},  // two channels need 100 us
      {"record", "3", "-o", file, "--period", "2s"},
      {"record", "3", "-o", file, "--period", "1ms", "--external-clock"},
      {"record", "3", "-o", file, "--trigger", "sideways"},
      {"record", "3", "-o", file, "--trigger-channel", "3"},
      {"record", "3", "-o", file, "--level", "2.6"},
      {"record", "3", "-o", file, "--trigger", "inside", "--level", "-1"},
      {"record", "3", "-o", file, "--hysteresis", "51"},
      {"record", "3", "-o", file, "--pre-trigger", "1048577"},
      {"record", "3", "-o", file, "--channels", "3"},
      {"record", "3", "-o", file, "--format", "xls"},
      {"record", "3", "-o", file, "--samples", "0"},
      {"record", "3", "-o", file, "--external-clock=yes"},
      {"record", "3", "5", "-o", file},
  };
  for (const Args& args : cases) {
    const ChildOutcome outcome = run(args);
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    EXPECT_EQ(outcome.exitStatus, 2) << shown;
    EXPECT_NE(outcome.err.find("usage: pelmorctl"), std::string::npos) << shown << outcome.err;
    EXPECT_EQ(outcome.out, "") << shown;
  }
  EXPECT_FALSE(std::filesystem::exists(file)) << "a refused record must not create its file";
}

TEST_F(PelmorctlCommands, HelpForEveryCommand) {
  for (const std::string command : {"list", "read", "dio", "clock", "record"}) {
    const ChildOutcome help = runCtl(std::nullopt, {command, "--help"});
    EXPECT_EQ(help.exitStatus, 0) << command;
    EXPECT_TRUE(help.out.starts_with("usage: pelmorctl " + command)) << help.out;
  }
  const ChildOutcome overview = runCtl(std::nullopt, {"--help"});
  EXPECT_EQ(overview.exitStatus, 0);
  EXPECT_NE(overview.out.find("record"), std::string::npos);
}

TEST(PelmorctlRefused, ASimulatorThatRefusesTheToolIsNamedNotTakenForNoUnits) {
  // A simulator that serves one connection, held here, refuses the tool's.
  SimProcess sim({"--unit", "3", "--max-clients", "1"});
  ASSERT_TRUE(sim.ready());
  const int held = simbus::connectToSimulator(sim.busName());
  ASSERT_GE(held, 0);
  ScratchDir scratch;
  const std::string refusal =
      "the simulator refused this connection: too many clients (it serves 1 at once)\n";
  struct Case {
    Args args;
    std::string err;
  };
  const Case cases[] = {
      {{"list"}, "pelmorctl: " + refusal},
      {{"read", "3"}, "pelmorctl: no unit with device ID 3: " + refusal},
  };
  for (const Case& c : cases) {
    const ChildOutcome outcome = runCtl(sim.busName(), c.args);
    EXPECT_EQ(outcome.exitStatus, 1) << c.args[0];
    EXPECT_EQ(outcome.out, "") << c.args[0];
    EXPECT_EQ(outcome.err, c.err);
  }
  close(held);
}

TEST(PelmorctlRefused, AnotherUsersSimulatorIsNamedNotTakenForNoUnits) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run the tool as another user";
  }
  const std::string reachable = "setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                                std::string(PELMORCTL_PATH) + "' --help >/dev/null 2>&1";
  if (std::system(reachable.c_str()) != 0) {
    GTEST_SKIP() << "the build tree is out of another user's reach";
  }
  SimProcess sim({"--unit", "3"});
  ASSERT_TRUE(sim.ready());
  ScratchDir scratch;
  const auto errors = scratch.path("errors");
  const std::string command = "PELMOR_SIM_BUS='" + sim.busName() +
                              "' setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                              PELMORCTL_PATH + "' list >/dev/null 2>'" + errors.string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(readFile(errors),
            "pelmorctl: the simulator refused this connection: it belongs to another user\n");
}

}  // namespace
}  // namespace pelmor::testing
