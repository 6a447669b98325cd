// pelmor-redir's units wired together through its control line, on a manual clock: one unit's
// D1 clock output pacing others' external clock inputs, as QEMU's guest would drive them.
// Each unit is plugged into a listening socket of the test; its firmware gets the commands
// directly, since the wiring, not the usbredir session, is under test here.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition.h"
#include "firmware_wire.h"
#include "redir_control.h"
#include "sample_patterns.h"
#include "scratch_dir.h"
#include "steady_clock.h"
#include "unit_ports.h"
#include "unix_listener.h"

namespace pelmor::redir {
namespace {

using Words = std::vector<std::uint16_t>;

// 100 us periods: the clock output (range 0, 800 ticks of 125 ns), as on pelmor-sim's units.
constexpr std::string_view kClockOutput100us = "F0031f";
constexpr std::int64_t kPeriodNs = 100'000;

class RedirWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch.str();
    std::vector<RedirUnitOptions> units;
    for (int id = 0; id < 3; ++id) {
      const std::string path = dir + "/u" + std::to_string(id + 1);
      listeners.push_back(listenAt(path));
      ASSERT_TRUE(listeners.back());
      units.push_back({firmware::UnitSetup{.deviceId = static_cast<std::uint8_t>(id)}, path});
    }
    ports = std::make_unique<UnitPorts>(clock, units, nullptr, [](std::size_t, bool) {});
    for (const char* request :
         {"plug all", "signal all 1 clock,tick-ns=100000", "signal all 2 clock,tick-ns=100000"}) {
      ASSERT_EQ(runControlLine(*ports, request), "ok") << request;
    }
  }
  void TearDown() override { ports.reset(); }

  firmware::UnitFirmware& firmwareOf(std::size_t index) { return *ports->unit(index).firmware(); }
  std::vector<std::uint8_t> command(std::size_t index, std::string_view text) {
    return testing::commandReply(firmwareOf(index), text);
  }
  // Everything in the unit's FIFO, appended to what it gave before; nothing while unplugged.
  void drain(std::size_t index) {
    if (ports->unit(index).firmware() == nullptr) return;
    const Words fresh = testing::drainFifo(firmwareOf(index));
    drained[index].insert(drained[index].end(), fresh.begin(), fresh.end());
  }
  void runFor(std::int64_t totalNs) {
    for (std::int64_t done = 0; done < totalNs; done += 1'000'000) {
      clock.advanceNs(1'000'000);
      for (std::size_t index = 0; index < 3; ++index) drain(index);
    }
  }
  // Every unit started on its external clock, then u1's clock output at 100 us.
  void startGroup() {
    clock.advanceNs(12'345);  // no multiple of the period
    for (std::size_t index = 0; index < 3; ++index) {
      ASSERT_EQ(command(index, "B210"), std::vector<std::uint8_t>{'B'});
    }
    ASSERT_EQ(command(0, kClockOutput100us), std::vector<std::uint8_t>{'F'});
  }

  pelmor::testing::ScratchDir scratch{"pelmor-redir-wiring"};
  std::string dir;
  std::vector<sim::UniqueFd> listeners;
  firmware::ManualClock clock;
  std::unique_ptr<UnitPorts> ports;
  std::map<std::size_t, Words> drained;
};

TEST_F(RedirWiringTest, WiredUnitsTakeEverySampleOnTheMastersEdgesAndAnUnwiredOneDoesNot) {
  ASSERT_EQ(runControlLine(*ports, "wire clock u1 u1 u2"), "ok");
  startGroup();
  runFor(200'000'000);  // 2,000 edges
  command(0, "G10");
  clock.advanceNs(3 * kPeriodNs);
  for (std::size_t index = 0; index < 3; ++index) drain(index);

  const Words& master = drained[0];
  ASSERT_GE(master.size(), 2u * 1'900);
  for (std::size_t i = 2; i < master.size(); i += 2) {
    ASSERT_EQ(master[i] & firmware::kCodeMask, (master[i - 2] + 1) & firmware::kCodeMask)
        << "one sample per edge, at pair " << i / 2;
  }
  EXPECT_EQ(drained[1], master) << "u2, wired to u1's D1, holds u1's samples";
  // u3's external input is its own 1 kHz generator: other samples, far fewer of them.
  EXPECT_NE(drained[2], master);
  EXPECT_LT(drained[2].size(), master.size() / 4);
}

TEST_F(RedirWiringTest, UnpluggedMasterDrivesNothingAndTheWireOutlivesAReplug) {
  ASSERT_EQ(runControlLine(*ports, "wire clock 0 0 1"), "ok") << "units by device ID";
  ASSERT_EQ(ports->wiredFrom(sim::Wire::Clock, 1), 0u);
  startGroup();
  runFor(10'000'000);
  ASSERT_FALSE(drained[1].empty());

  ASSERT_EQ(runControlLine(*ports, "unplug u1"), "ok");
  const std::size_t before = drained[1].size();
  runFor(10'000'000);
  EXPECT_EQ(drained[1].size(), before) << "no clock from an unplugged unit";

  // Plugged back, u1 starts afresh; its new clock output paces u2 again.
  ASSERT_EQ(runControlLine(*ports, "plug u1"), "ok");
  ASSERT_EQ(command(0, kClockOutput100us), std::vector<std::uint8_t>{'F'});
  runFor(10'000'000);
  EXPECT_GE(drained[1].size(), before + 2 * 90) << "u2 follows the replugged master";

  ASSERT_EQ(runControlLine(*ports, "unwire clock u2"), "ok");
  EXPECT_FALSE(ports->wiredFrom(sim::Wire::Clock, 1));
  EXPECT_FALSE(firmwareOf(1).clockWired());
}

TEST_F(RedirWiringTest, D0EdgesReachTheTriggerInputsOfTheWiredUnits) {
  ASSERT_EQ(runControlLine(*ports, "wire clock u1 u1 u2 u3"), "ok");
  ASSERT_EQ(runControlLine(*ports, "wire trigger u1 u2 u3"), "ok");
  for (const std::size_t index : {1u, 2u}) command(index, "B011");  // mark rising edges
  command(0, kClockOutput100us);
  command(0, "G01");  // D0 an output, latch low: no edge
  clock.advanceNs(3 * kPeriodNs + kPeriodNs / 2);
  command(0, "H01");  // D0 rises between the third and the fourth edge
  clock.advanceNs(2 * kPeriodNs);
  command(0, "H00");  // a falling edge: not asked for
  clock.advanceNs(2 * kPeriodNs);
  for (const std::size_t index : {1u, 2u}) {
    drain(index);
    const Words& got = drained[index];
    ASSERT_EQ(got.size(), 7u) << "unit " << index;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ((got[i] & firmware::kExternalTriggerMark) != 0, i == 3)
          << "unit " << index << " sample " << i;
    }
  }
}

struct ControlCase {
  const char* name;
  const char* request;
  const char* reply;
};

class RedirWiringControlTest : public RedirWiringTest,
                               public ::testing::WithParamInterface<ControlCase> {};

TEST_P(RedirWiringControlTest, AnswersAsPelmorSimsControlDoes) {
  EXPECT_EQ(runControlLine(*ports, GetParam().request), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RedirWiringControlTest,
    ::testing::Values(
        ControlCase{"wireAll", "wire clock u1 all", "ok"},
        ControlCase{"wireTrigger", "wire trigger u3 u1 u2", "ok"},
        ControlCase{"unknownSource", "wire clock u9 u1", "error: no unit u9"},
        ControlCase{"unknownTarget", "wire clock u1 u2 7", "error: no unit 7"},
        ControlCase{"noTarget", "wire clock u1", "error: usage: wire clock|trigger FROM TO..."},
        ControlCase{"badKind", "wire power u1 u2", "error: usage: wire clock|trigger FROM TO..."},
        ControlCase{"unwireUnwired", "unwire clock u2 u3", "error: not wired: u2, u3"},
        ControlCase{"unwireNothing", "unwire trigger", "error: usage: unwire clock|trigger TO..."},
        ControlCase{"signalBadChannel", "signal u1 3 dc", "error: usage: signal UNIT 1|2 SIGNAL"},
        ControlCase{"signalUnknownKind", "signal u1 1 wobble",
                    "error: unknown signal kind 'wobble'"},
        ControlCase{"signalUnknownUnit", "signal u4 1 dc", "error: no unit u4"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmor::redir
