// Units wired together in-process on a manual clock: one unit's D1 clock output pacing the
// external clock inputs of others, D0 feeding their trigger inputs, and the faults that such a
// group must show (a missing wire, a unit's own skewed oscillator, a late start, an unplug).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition.h"
#include "bus_hub.h"
#include "control_commands.h"
#include "firmware_wire.h"
#include "sample_patterns.h"
#include "steady_clock.h"
#include "unit_table.h"

namespace pelmor::sim {
namespace {

using Words = std::vector<std::uint16_t>;

class NoPeers : public BusPeers {
 public:
  void send(ClientId, const simbus::Message&) override {}
};

// 100 us periods: the sample clock (range 0, 1600 ticks of 62.5 ns) and the clock output
// (range 0, 800 ticks of 125 ns).
constexpr std::string_view kSampleClock100us = "E0063f";
constexpr std::string_view kClockOutput100us = "F0031f";
constexpr std::int64_t kPeriodNs = 100'000;
constexpr std::string_view kTimeSignal = "clock,tick-ns=100000";

class WiredSimulator {
 public:
  void runOk(const std::string& request) {
    const ControlResult result = control.run(request);
    ASSERT_EQ(result.status, kControlOk) << request << ": " << result.text;
  }
  // Sends one command to a unit's firmware and returns its reply.
  std::vector<std::uint8_t> command(std::string_view label, std::string_view text) {
    return testing::commandReply(*units.find(label)->firmware(), text);
  }
  // Everything in the unit's FIFO, appended to what it gave before.
  void drain(std::string_view label) {
    const Words fresh = testing::drainFifo(*units.find(label)->firmware());
    Words& out = words[std::string(label)];
    out.insert(out.end(), fresh.begin(), fresh.end());
  }
  // Moves time on in steps of `stepNs`, draining every unit after each.
  void runFor(std::int64_t totalNs, std::int64_t stepNs, const std::vector<std::string>& labels) {
    for (std::int64_t done = 0; done < totalNs; done += stepNs) {
      clock.advanceNs(stepNs);
      for (const std::string& label : labels) drain(label);
    }
  }
  std::uint8_t status(std::string_view label) {
    return units.find(label)->firmware()->fifoStatus().statusByte;
  }

  firmware::ManualClock clock;
  UnitTable units{clock};
  NoPeers peers;
  BusHub hub{units, peers};
  ControlCommands control{hub, 10'000.0};
  std::map<std::string, Words> words;
};

class WiringTest : public ::testing::Test, public WiredSimulator {};

const std::vector<std::string> kGroup{"u1", "u2", "u3", "u4"};

// How a group of four is put together; u1 is the one whose D1 clock output may pace the others.
struct GroupCase {
  const char* what;
  std::vector<std::string> wired;  // the units whose external clock input u1's D1 feeds
  std::vector<std::string> setup;  // further control requests
  bool internalClock;              // every unit on its own sample clock, started at one moment
  bool aligned;                    // every unit holds the same codes at every sample index
  bool skewedMaster = false;       // u1's oscillator is off, so its period is not 100 us
};

class GroupAlignmentTest : public ::testing::Test,
                           public WiredSimulator,
                           public ::testing::WithParamInterface<GroupCase> {};

TEST_P(GroupAlignmentTest, SamplesOfOneIndexAreTakenAtOneMoment) {
  const GroupCase& c = GetParam();
  for (int id = 0; id < 4; ++id) {
    runOk("add " + std::to_string(id) + " " + std::string(kTimeSignal) + " " +
          std::string(kTimeSignal));
  }
  if (!c.wired.empty()) {
    std::string request = "wire clock u1";
    for (const std::string& label : c.wired) request += " " + label;
    runOk(request);
  }
  for (const std::string& request : c.setup) runOk(request);
  clock.advanceNs(12'345);  // the group starts at a moment that is no multiple of the period

  // Armed before the first edge, then the clock started; stopped clock first, then every unit.
  for (const std::string& label : kGroup) {
    if (c.internalClock) {
      ASSERT_EQ(command(label, kSampleClock100us), std::vector<std::uint8_t>{'E'});
      ASSERT_EQ(command(label, "B200"), std::vector<std::uint8_t>{'B'});
    } else {
      ASSERT_EQ(command(label, "B210"), std::vector<std::uint8_t>{'B'});
    }
  }
  if (!c.internalClock) {
    ASSERT_EQ(command("u1", kClockOutput100us), std::vector<std::uint8_t>{'F'});
  }
  runFor(1'500'000'000, 10'000'000, kGroup);  // 15,000 periods, well past 100 ppm of drift
  if (!c.internalClock) command("u1", "G10");
  clock.advanceNs(3 * kPeriodNs);  // a stopped clock makes no more samples
  for (const std::string& label : kGroup) {
    command(label, "J");
    drain(label);
    EXPECT_EQ(status(label), firmware::kStatusStopped) << label;
  }

  const Words& reference = words["u1"];
  ASSERT_GE(reference.size(), 2u * 14'000) << "u1 sampled at about its rate";
  // On u1 itself, sample n is one period after sample n - 1: the time signal counts up by one.
  std::size_t steps = 0;
  for (std::size_t i = 2; i < reference.size(); i += 2) {
    steps += (reference[i] & firmware::kCodeMask) == ((reference[i - 2] + 1) & firmware::kCodeMask);
  }
  if (!c.skewedMaster) {
    EXPECT_EQ(steps, reference.size() / 2 - 1) << "one sample per 100 us";
  }

  bool allAligned = true;
  for (const std::string& label : kGroup) {
    const Words& other = words[label];
    std::size_t mismatches = other.size() > reference.size() ? other.size() - reference.size()
                                                             : reference.size() - other.size();
    for (std::size_t i = 0; i < std::min(other.size(), reference.size()); ++i) {
      mismatches += other[i] != reference[i];
    }
    if (c.aligned) {
      EXPECT_EQ(mismatches, 0u) << label;
    }
    allAligned = allAligned && mismatches == 0;
  }
  EXPECT_EQ(allAligned, c.aligned) << "a fault in the group must show as a mismatch";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupAlignmentTest,
    ::testing::Values(
        GroupCase{"all wired", {"u1", "u2", "u3", "u4"}, {}, false, true},
        GroupCase{"wired units' own skews do not matter",
                  {"u1", "u2", "u3", "u4"},
                  {"skew u2 100", "skew u4 -80"},
                  false,
                  true},
        GroupCase{"a skewed master moves every unit alike",
                  {"u1", "u2", "u3", "u4"},
                  {"skew u1 250"},
                  false,
                  true,
                  true},
        // u3's external input is its own generator at the same nominal rate.
        GroupCase{"one wire missing", {"u1", "u2", "u4"}, {}, false, false},
        GroupCase{
            "one wire removed again", {"u1", "u2", "u3", "u4"}, {"unwire clock u3"}, false, false},
        GroupCase{"own clocks started at one moment, no skew", {}, {}, true, true},
        GroupCase{"own clocks, one skewed by 100 ppm", {}, {"skew u3 100"}, true, false}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST_F(WiringTest, WiredUnitsSampleOnlyWhileTheClockOutputRuns) {
  for (int id = 0; id < 3; ++id) runOk("add " + std::to_string(id));
  runOk("wire clock u1 u1 u2 u3");
  command("u1", "B010");
  command("u2", "B010");
  clock.advanceNs(50 * kPeriodNs);
  EXPECT_EQ(units.find("u1")->firmware()->fifoStatus().words, 0u) << "armed, no edge yet";

  command("u1", kClockOutput100us);
  clock.advanceNs(10 * kPeriodNs + kPeriodNs / 2);
  EXPECT_EQ(units.find("u1")->firmware()->fifoStatus().words, 10u);
  EXPECT_EQ(units.find("u2")->firmware()->fifoStatus().words, 10u);
  // A unit armed while the clock runs misses the edges before: a late start shows.
  command("u3", "B010");
  clock.advanceNs(5 * kPeriodNs);
  EXPECT_EQ(units.find("u2")->firmware()->fifoStatus().words, 15u);
  EXPECT_EQ(units.find("u3")->firmware()->fifoStatus().words, 5u);

  // D1 made an input again ends the clock output: no more edges on any wired unit.
  command("u1", "G10");
  clock.advanceNs(20 * kPeriodNs);
  EXPECT_EQ(units.find("u1")->firmware()->fifoStatus().words, 15u);
  EXPECT_EQ(units.find("u3")->firmware()->fifoStatus().words, 5u);

  // A master pulled out drives nothing; plugged back it is fresh, with no clock output.
  command("u1", kClockOutput100us);
  clock.advanceNs(2 * kPeriodNs);
  EXPECT_EQ(units.find("u2")->firmware()->fifoStatus().words, 17u);
  runOk("unplug u1");
  clock.advanceNs(20 * kPeriodNs);
  EXPECT_EQ(units.find("u2")->firmware()->fifoStatus().words, 17u);
  runOk("plug u1");
  clock.advanceNs(20 * kPeriodNs);
  EXPECT_EQ(units.find("u2")->firmware()->fifoStatus().words, 17u);
  EXPECT_EQ(status("u2"), firmware::kStatusAcquiring) << "idle clock, not a stop";
}

// A clock that moves on by itself at every look, as the machine's does between two calls.
class TickingClock final : public firmware::SteadyClock {
 public:
  std::int64_t nowNs() const override { return now_ += 40; }

 private:
  mutable std::int64_t now_ = 0;
};

TEST(WiringOnAMovingClock, EveryWiredUnitFollowsAClockChangeAtTheSameInstant) {
  TickingClock clock;
  UnitTable units(clock);
  NoPeers peers;
  BusHub hub(units, peers);
  ControlCommands control(hub);
  for (int id = 0; id < 6; ++id) control.run("add " + std::to_string(id));
  ASSERT_EQ(control.run("wire clock u1 u1 u2 u3 u4 u5 u6").status, kControlOk);
  const auto send = [&](const std::string& label, std::string_view text) {
    firmware::UnitFirmware& unit = *units.find(label)->firmware();
    std::vector<std::uint8_t> frame{firmware::kStx};
    frame.insert(frame.end(), text.begin(), text.end());
    frame.push_back(firmware::kEtx);
    unit.writeOut(frame.data(), frame.size());
    while (unit.replyWaiting()) unit.readIn(1024);
  };
  const std::vector<std::string> labels{"u1", "u2", "u3", "u4", "u5", "u6"};
  for (const std::string& label : labels) send(label, "B010");
  send("u1", "F00009");  // 1.25 us: edges come faster than the units are looked at in turn
  for (int i = 0; i < 500; ++i) units.find("u3")->firmware()->fifoStatus();
  send("u1", "F00000");  // 125 ns, shorter than a look at each unit; then the clock stops
  for (int i = 0; i < 500; ++i) units.find("u5")->firmware()->fifoStatus();
  send("u1", "G10");
  const std::size_t expected = units.find("u1")->firmware()->fifoStatus().words;
  EXPECT_GT(expected, 10u);
  for (const std::string& label : labels) {
    EXPECT_EQ(units.find(label)->firmware()->fifoStatus().words, expected) << label;
  }
}

TEST_F(WiringTest, ClockOutputPeriodChangesReachEveryWiredUnit) {
  for (int id = 0; id < 2; ++id) runOk("add " + std::to_string(id));
  runOk("wire clock u1 u2");
  command("u2", "B010");
  command("u1", kClockOutput100us);
  clock.advanceNs(4 * kPeriodNs);
  command("u1", "F0018f");  // 50 us from now on
  clock.advanceNs(4 * kPeriodNs + 1);
  EXPECT_EQ(units.find("u2")->firmware()->fifoStatus().words, 4u + 8u);
}

TEST_F(WiringTest, AnUnwiredInputFollowsItsOwnRateAgain) {
  for (int id = 0; id < 2; ++id) runOk("add " + std::to_string(id));
  runOk("ext-clock u2 1000");
  runOk("wire clock u1 u2");
  command("u2", "B010");
  clock.advanceNs(10'000'000);
  EXPECT_EQ(units.find("u2")->firmware()->fifoStatus().words, 0u) << "wired to an idle D1";
  runOk("unwire clock u2");
  clock.advanceNs(10'000'000);
  EXPECT_EQ(units.find("u2")->firmware()->fifoStatus().words, 10u) << "1 kHz of its own";
}

TEST_F(WiringTest, D0EdgesReachTheTriggerInputsOfTheWiredUnits) {
  for (int id = 0; id < 3; ++id) runOk("add " + std::to_string(id));
  runOk("wire clock u1 u1 u2 u3");
  runOk("wire trigger u1 u2 u3");
  for (const std::string label : {"u2", "u3"}) command(label, "B011");  // mark rising edges
  command("u1", kClockOutput100us);
  command("u1", "G01");  // D0 an output, latch low: no edge
  clock.advanceNs(3 * kPeriodNs + kPeriodNs / 2);
  command("u1", "H01");  // D0 rises between the third and the fourth edge
  clock.advanceNs(2 * kPeriodNs);
  command("u1", "H00");  // a falling edge: not asked for
  clock.advanceNs(2 * kPeriodNs);
  for (const std::string label : {"u2", "u3"}) {
    drain(label);
    const Words& got = words[label];
    ASSERT_EQ(got.size(), 7u) << label;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ((got[i] & firmware::kExternalTriggerMark) != 0, i == 3) << label << " sample " << i;
    }
  }
}

TEST_F(WiringTest, ListShowsTheWiresAndTheSkew) {
  for (int id = 0; id < 2; ++id) runOk("add " + std::to_string(id));
  runOk("wire clock u1 u1 u2");
  runOk("wire trigger u2 u1");
  runOk("skew u2 12.5");
  const std::string text = control.run("list").text;
  EXPECT_NE(text.find("u1 id=0 "), std::string::npos);
  EXPECT_NE(text.find("clock-from=u1 trigger-from=u2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("skew-ppm=12.5 clock-from=u1"), std::string::npos) << text;
  runOk("unwire clock u1 u2");
  runOk("unwire trigger u1");
  EXPECT_EQ(control.run("list").text.find("-from="), std::string::npos);
}

TEST_F(WiringTest, WiringRequestsAreCheckedBeforeTheyAct) {
  struct Case {
    const char* request;
    int status;
  };
  const Case cases[] = {
      {"wire clock u1", kControlUsage},      {"wire power u1 u2", kControlUsage},
      {"wire clock u9 u2", kControlFailed},  {"wire clock u1 u2 u9", kControlFailed},
      {"unwire clock", kControlUsage},       {"unwire clock u2", kControlFailed},
      {"unwire trigger u9", kControlFailed}, {"skew u1", kControlUsage},
      {"skew u1 fast", kControlUsage},       {"skew u1 1e6", kControlUsage},
      {"skew u1 -20", kControlOk},           {"wire trigger u1 u1 u2", kControlOk},
  };
  for (const Case& c : cases) {
    WiredSimulator fresh;
    fresh.runOk("add 0");
    fresh.runOk("add 1");
    const ControlResult result = fresh.control.run(c.request);
    EXPECT_EQ(result.status, c.status) << "'" << c.request << "': " << result.text;
  }
  // A request that fails on its last unit leaves every unit as it was.
  runOk("add 0");
  runOk("add 1");
  EXPECT_EQ(control.run("wire clock u1 u2 u9").status, kControlFailed);
  EXPECT_EQ(units.find("u2")->clockFrom(), nullptr);
}

}  // namespace
}  // namespace pelmor::sim
