// When each sample was taken, as the unit tells it: the instant of its tick on the unit's clock,
// exact across period changes, external clocks and their rewiring, and a skewed oscillator.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "firmware_fixture.h"

namespace pelmor::firmware::testing {
namespace {

using SendFn = std::function<void(std::string_view)>;

struct SampleTimeCase {
  const char* name;
  // Starts an acquisition and drives it on the manual clock, which stands at 0 on entry.
  void (*drive)(UnitFirmware& unit, ManualClock& clock, const SendFn& send);
  // Sample index, its tick in ns (nullopt: not taken by the end of the drive).
  std::vector<std::pair<std::uint64_t, std::optional<std::int64_t>>> expected;
};

class SampleTimeTest : public FirmwareTest, public ::testing::WithParamInterface<SampleTimeCase> {};

TEST_P(SampleTimeTest, IsTheTickOfEachSampleTaken) {
  const SampleTimeCase& c = GetParam();
  c.drive(*unit, clock, [this](std::string_view text) { exchange(text); });
  for (const auto& [index, ns] : c.expected) {
    EXPECT_EQ(unit->sampleTimeNs(index), ns) << "sample " << index;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, SampleTimeTest,
    ::testing::Values(
        // The power-up period, 1 ms: sample n one period after the start and n periods on.
        SampleTimeCase{"InternalClock",
                       [](UnitFirmware&, ManualClock& clock, const SendFn& send) {
                         clock.advanceNs(5'000'000);
                         send("B000");
                         clock.advanceNs(10'500'000);
                       },
                       {{0, 6'000'000}, {9, 15'000'000}, {10, std::nullopt}}},
        // E while running: the samples due are made at 1 ms, the next 4 ms after the change.
        SampleTimeCase{
            "AfterAPeriodChange",
            [](UnitFirmware&, ManualClock& clock, const SendFn& send) {
              send("B200");
              clock.advanceNs(3'500'000);
              send("E13e7f");  // 4 ms
              clock.advanceNs(8'500'000);
            },
            {{0, 1'000'000}, {2, 3'000'000}, {3, 7'500'000}, {4, 11'500'000}, {5, std::nullopt}}},
        // The external clock input's rate changes while it paces the acquisition.
        SampleTimeCase{
            "ExternalClockRateChange",
            [](UnitFirmware& unit, ManualClock& clock, const SendFn& send) {
              unit.setExternalClockHz(2000.0);
              send("B010");
              clock.advanceNs(1'200'000);
              unit.setExternalClockHz(1000.0);
              clock.advanceNs(2'300'000);
            },
            {{0, 500'000}, {1, 1'000'000}, {2, 2'200'000}, {3, 3'200'000}, {4, std::nullopt}}},
        // Wired to another unit's clock output: its edges, whenever the acquisition started;
        // rewired to another clock, the later samples follow that one's edges.
        SampleTimeCase{"ExternalClockWiredThenRewired",
                       [](UnitFirmware& unit, ManualClock& clock, const SendFn& send) {
                         unit.setClockWire(ClockEdges{250'000, 1'000'000'000});
                         send("B010");
                         clock.advanceNs(2'000'000);
                         unit.setClockWire(ClockEdges{2'100'000, 500'000'000});
                         clock.advanceNs(1'200'000);
                       },
                       {{0, 250'000},
                        {1, 1'250'000},
                        {2, 2'100'000},
                        {3, 2'600'000},
                        {4, 3'100'000},
                        {5, std::nullopt}}},
        // An oscillator 1000 ppm slow: every period 1.001 ms; a new skew applies from then on.
        SampleTimeCase{"SkewedUnit",
                       [](UnitFirmware& unit, ManualClock& clock, const SendFn& send) {
                         unit.setSkewPpm(1000.0);
                         send("B000");
                         clock.advanceNs(10'500'000);
                         unit.setSkewPpm(-1000.0);
                         clock.advanceNs(1'000'000);
                       },
                       {{0, 1'001'000}, {9, 10'010'000}, {10, 11'499'000}, {11, std::nullopt}}}),
    [](const ::testing::TestParamInfo<SampleTimeCase>& info) { return info.param.name; });

TEST_F(FirmwareTest, TimesOfTheLastAcquisitionStayAfterItStopsAndANewOneStartsAfresh) {
  EXPECT_EQ(unit->sampleTimeNs(0), std::nullopt) << "no acquisition yet";
  exchange("B000");
  clock.advanceNs(3'000'000);
  exchange("J");
  clock.advanceNs(10'000'000);
  EXPECT_EQ(unit->samplesMade(), 3u);
  EXPECT_EQ(unit->sampleTimeNs(2), 3'000'000);
  EXPECT_EQ(unit->sampleTimeNs(3), std::nullopt) << "stopped: no more samples";

  exchange("B000");  // at 13 ms
  EXPECT_EQ(unit->sampleTimeNs(0), std::nullopt) << "the new acquisition has taken none yet";
  clock.advanceNs(1'000'000);
  EXPECT_EQ(unit->sampleTimeNs(0), 14'000'000);
}

TEST_F(FirmwareTest, AnOverrunEndsTheSamplesThatHaveTimes) {
  exchange("B000");
  clock.advanceNs(2'000'000);
  ASSERT_TRUE(unit->forceOverrun());
  clock.advanceNs(5'000'000);
  EXPECT_EQ(unit->sampleTimeNs(1), 2'000'000);
  EXPECT_EQ(unit->sampleTimeNs(2), std::nullopt);
}

TEST_F(FirmwareTest, OnlyTheLatestClockSegmentsKeepTheirTimes) {
  exchange("B000");
  std::int64_t lastChange = 0;
  // One sample on each clock, then a change of period: more segments than are kept.
  for (std::size_t i = 0; i < kKeptClockSegments + 2; ++i) {
    clock.advanceNs(1'500'000);
    lastChange = clock.nowNs();
    unit->setSkewPpm(i % 2 == 0 ? 10.0 : 0.0);
  }
  clock.advanceNs(1'500'000);
  const std::uint64_t last = unit->samplesMade() - 1;
  ASSERT_EQ(last, kKeptClockSegments + 2) << "one sample on each clock";
  EXPECT_EQ(unit->sampleTimeNs(last), lastChange + 1'000'000) << "the last clock is unskewed";
  EXPECT_EQ(unit->sampleTimeNs(last - 1), lastChange - 1'500'000 + 1'000'010) << "10 ppm slow";
  EXPECT_TRUE(unit->sampleTimeNs(last - kKeptClockSegments + 1).has_value());
  EXPECT_EQ(unit->sampleTimeNs(last - kKeptClockSegments), std::nullopt) << "forgotten";
  EXPECT_EQ(unit->sampleTimeNs(0), std::nullopt) << "forgotten";
}

}  // namespace
}  // namespace pelmor::firmware::testing
