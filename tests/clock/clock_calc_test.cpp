// The clock computations: the documented boundary and rounding cases, and a sweep that checks
// every range of both clocks against an integer computation of its own.
#include "clock_calc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace pelmor {
namespace {

// Shows a table case by its name rather than as a dump of its bytes.
template <typename Case>
requires requires(const Case& c) {
  // Limits the template to types with a name member; other types keep GoogleTest's own printing.
  c.name;
}
// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the same
// namespace as the case structs.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Selects which pair of library functions a table row is run against, so that both clocks share
// the same test bodies.
enum class Clock { Sample, Output };

ResultCode calc(Clock clock, std::int32_t request, std::uint8_t* range, std::uint16_t* count) {
  return clock == Clock::Sample ? IntClk_Calc(request, range, count)
                                : ExtTimer_Calc(request, range, count);
}

// The way back from calc(): turns a range code and a count into the period in nanoseconds that
// they really give.
double actual(Clock clock, std::uint8_t range, std::uint16_t count) {
  return clock == Clock::Sample ? IntClkActualPeriod(range, count)
                                : ExtTimerActualPeriod(range, count);
}

// Rows that expect a refusal leave range, count and period at 0; the test returns before it
// compares them.
struct ClockCase {
  const char* name;
  Clock clock;
  std::int32_t request;
  ResultCode result;
  std::uint8_t range;
  std::uint16_t count;
  double actualNs;
};

class ClockCaseTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockCaseTest, GivesRangeCountAndActualPeriod) {
  const ClockCase& c = GetParam();
  std::uint8_t range = 0xEE;  // must stay untouched on failure
  std::uint16_t count = 0xBEEF;
  // Stops here on a wrong result, because the outputs mean something only after a success.
  ASSERT_EQ(calc(c.clock, c.request, &range, &count), c.result);
  if (c.result != kSuccess) {
    EXPECT_EQ(range, 0xEE);
    EXPECT_EQ(count, 0xBEEF);
    return;
  }
  EXPECT_EQ(range, c.range);
  EXPECT_EQ(count, c.count);
  // Exact comparison of doubles is sound here: the ticks are multiples of half a nanosecond, which
  // a double holds without error at these sizes. 801 ticks of 62.5 ns are exactly 50'062.5.
  EXPECT_EQ(actual(c.clock, range, count), c.actualNs);
}

// The most negative value has no positive counterpart in 32 bits, so a range check that negated
// the request would overflow on it.
constexpr std::int32_t kMinInt = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMaxInt = std::numeric_limits<std::int32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Documented, ClockCaseTest,
    ::testing::Values(
        ClockCase{"SampleBelowLowest", Clock::Sample, 49'999, kParameterError, 0, 0, 0},
        ClockCase{"SampleAboveHighest", Clock::Sample, 1'000'000'001, kParameterError, 0, 0, 0},
        ClockCase{"SampleNegative", Clock::Sample, -50'000, kParameterError, 0, 0, 0},
        ClockCase{"SampleMostNegative", Clock::Sample, kMinInt, kParameterError, 0, 0, 0},
        ClockCase{"SampleLargest", Clock::Sample, kMaxInt, kParameterError, 0, 0, 0},
        ClockCase{"SampleLowest", Clock::Sample, 50'000, kSuccess, 0, 800, 50'000.0},
        ClockCase{"SampleRoundsDown", Clock::Sample, 50'031, kSuccess, 0, 800, 50'000.0},
        ClockCase{"SampleRoundsUp", Clock::Sample, 50'032, kSuccess, 0, 801, 50'062.5},
        ClockCase{"SampleHighest", Clock::Sample, 1'000'000'000, kSuccess, 4, 62'500,
                  1'000'000'000.0},
        ClockCase{"SampleBelow4ms", Clock::Sample, 3'999'999, kSuccess, 0, 64'000, 4'000'000.0},
        ClockCase{"SampleAt4ms", Clock::Sample, 4'000'000, kSuccess, 1, 16'000, 4'000'000.0},
        ClockCase{"SampleExactHalfRoundsUp", Clock::Sample, 4'000'125, kSuccess, 1, 16'001,
                  4'000'250.0},
        ClockCase{"SampleBelow16ms", Clock::Sample, 15'999'999, kSuccess, 1, 64'000, 16'000'000.0},
        ClockCase{"SampleAt16ms", Clock::Sample, 16'000'000, kSuccess, 2, 16'000, 16'000'000.0},
        ClockCase{"SampleBelow65ms", Clock::Sample, 64'999'999, kSuccess, 2, 65'000, 65'000'000.0},
        ClockCase{"SampleAt65ms", Clock::Sample, 65'000'000, kSuccess, 3, 16'250, 65'000'000.0},
        ClockCase{"SampleLargestCount", Clock::Sample, 261'999'999, kSuccess, 3, 65'500,
                  262'000'000.0},
        ClockCase{"SampleAt262ms", Clock::Sample, 262'000'000, kSuccess, 4, 16'375, 262'000'000.0},
        ClockCase{"OutputBelowLowest", Clock::Output, 999, kParameterError, 0, 0, 0},
        ClockCase{"OutputAboveHighest", Clock::Output, 500'000'001, kParameterError, 0, 0, 0},
        ClockCase{"OutputNegative", Clock::Output, -1'000, kParameterError, 0, 0, 0},
        ClockCase{"OutputLowest", Clock::Output, 1'000, kSuccess, 0, 8, 1'000.0},
        ClockCase{"OutputRoundsDown", Clock::Output, 1'062, kSuccess, 0, 8, 1'000.0},
        ClockCase{"OutputRoundsUp", Clock::Output, 1'063, kSuccess, 0, 9, 1'125.0},
        ClockCase{"Output1ms", Clock::Output, 1'000'000, kSuccess, 0, 8'000, 1'000'000.0},
        ClockCase{"OutputBelow8ms", Clock::Output, 7'999'999, kSuccess, 0, 64'000, 8'000'000.0},
        ClockCase{"OutputAt8ms", Clock::Output, 8'000'000, kSuccess, 1, 16'000, 8'000'000.0},
        ClockCase{"OutputBelow32ms", Clock::Output, 31'999'999, kSuccess, 1, 64'000, 32'000'000.0},
        ClockCase{"OutputAt32ms", Clock::Output, 32'000'000, kSuccess, 2, 16'000, 32'000'000.0},
        ClockCase{"OutputBelow130ms", Clock::Output, 129'999'999, kSuccess, 2, 65'000,
                  130'000'000.0},
        ClockCase{"OutputAt130ms", Clock::Output, 130'000'000, kSuccess, 3, 16'250, 130'000'000.0},
        ClockCase{"OutputHighest", Clock::Output, 500'000'000, kSuccess, 3, 62'500, 500'000'000.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The sample clock knows range codes 0 to 4 and the output 0 to 3, so 5 and 4 are the first
// unknown ones. The last line shows that 3 still counts: 1000 ticks of 8'000 ns.
TEST(ClockActualPeriodTest, UnknownRangeCodeGivesZero) {
  EXPECT_EQ(IntClkActualPeriod(5, 1000), 0.0);
  EXPECT_EQ(ExtTimerActualPeriod(4, 1000), 0.0);
  EXPECT_EQ(ExtTimerActualPeriod(3, 1000), 8'000'000.0);
}

// One range of a clock, written out independently of the library: requests from lowNs up to
// (not including) highNs, ticks in half nanoseconds so that every tick is an integer.
struct RangeRow {
  std::uint8_t code;
  std::int64_t lowNs;
  std::int64_t highNs;
  // Half nanoseconds because the shortest tick is 62.5 ns, written here as 125.
  std::int64_t tickHalfNs;
};

struct ClockTable {
  const char* name;
  Clock clock;
  std::vector<RangeRow> ranges;
};

// Ticks in the request, rounded to the nearest integer with an exact half rounded up:
// request / (tickHalfNs / 2) + 1/2, floored, in integers.
std::int64_t nearestTicks(std::int64_t request, std::int64_t tickHalfNs) {
  // Multiplying by 4 removes both fractions. For 4'000'125 ns and a tick of 500 halves:
  // (16'000'500 + 500) / 1'000 = 16'001. Requests are positive, so the division rounds down as the
  // formula needs, and 64 bits are required because four times the largest request does not fit in
  // 32.
  return (4 * request + tickHalfNs) / (2 * tickHalfNs);
}

class ClockSweepTest : public ::testing::TestWithParam<ClockTable> {};

TEST_P(ClockSweepTest, EveryRoundingStepOfEveryRange) {
  // For every clock count that a range can produce, the requests on both sides of the point
  // where the rounding moves to the next count, plus a spread of requests in between.
  const ClockTable& table = GetParam();
  std::int64_t checked = 0;
  // Returns an AssertionResult rather than asserting itself, so the loops below stop at the first
  // bad request and the message names it.
  auto check = [&](const RangeRow& r, std::int64_t request) -> ::testing::AssertionResult {
    // The loops may propose a request just outside the row, which belongs to a neighbouring range
    // or to none. In range 0 of the sample clock, the step after count 64'000 is at 4'000'032,
    // past the end at 4'000'000. Such requests pass without being counted.
    if (request < r.lowNs || request >= r.highNs) return ::testing::AssertionSuccess();
    ++checked;
    std::uint8_t range = 0xEE;
    std::uint16_t count = 0;
    const auto req = static_cast<std::int32_t>(request);
    if (calc(table.clock, req, &range, &count) != kSuccess) {
      return ::testing::AssertionFailure() << request << " ns refused";
    }
    const std::int64_t ticks = nearestTicks(request, r.tickHalfNs);
    // The product is a whole number of half nanoseconds, so halving it as a double is exact and
    // can be compared with the library's result directly.
    const double expected = static_cast<double>(ticks * r.tickHalfNs) / 2.0;
    const double got = actual(table.clock, range, count);
    // The actual period is the nearest multiple of the tick, half up.
    const double tickNs = static_cast<double>(r.tickHalfNs) / 2.0;
    const double error = got - static_cast<double>(request);
    // The two bounds differ because a half rounds up: the actual period may be exactly half a tick
    // too long but must be less than half a tick too short. With a 250 ns tick, 4'000'125 may give
    // 4'000'250 but not 4'000'000.
    if (range != r.code || count != ticks || got != expected || error > tickNs / 2 ||
        -error >= tickNs / 2) {
      return ::testing::AssertionFailure()
             << request << " ns gave range " << int{range} << " count " << count << " actual "
             << got << "; expected range " << int{r.code} << " count " << ticks << " actual "
             << expected;
    }
    return ::testing::AssertionSuccess();
  };

  for (const RangeRow& r : table.ranges) {
    const std::int64_t firstCount = nearestTicks(r.lowNs, r.tickHalfNs);
    // The upper bound is exclusive, so the last count comes from the request just below it.
    const std::int64_t lastCount = nearestTicks(r.highNs - 1, r.tickHalfNs);
    for (std::int64_t n = firstCount; n <= lastCount; ++n) {
      // Smallest request that rounds to n + 1: (n + 1/2) ticks, rounded up to whole ns.
      const std::int64_t step = ((2 * n + 1) * r.tickHalfNs + 3) / 4;
      // For count 800 of the 62.5 ns tick, step is 50'032: the request before it still rounds to
      // 800, step itself to 801. The third value is the period of n ticks, cut to whole
      // nanoseconds, here 50'000.
      for (std::int64_t request : {step - 1, step, (n * r.tickHalfNs) / 2}) {
        ASSERT_TRUE(check(r, request));
      }
    }
    // 997 is prime and divides none of the tick lengths, so successive requests fall at shifting
    // places within a tick.
    for (std::int64_t request = r.lowNs; request < r.highNs; request += 997) {
      ASSERT_TRUE(check(r, request));
    }
    // The stride need not land on the last request of the range, so that one is checked
    // separately.
    ASSERT_TRUE(check(r, r.highNs - 1));
  }
  // Requests outside a row pass silently, so a table with wrong bounds could succeed without
  // testing anything. This catches a sweep that checked no request at all.
  EXPECT_GT(checked, 0);
}

// Each row begins where the one before it ends, so every request belongs to one range. The last
// bound is one above the highest accepted request, because bounds are exclusive. The tick grows
// fourfold from row to row, which keeps the counts within 16 bits: 262'000'000 ns at 4'000 ns per
// tick is 65'500.
INSTANTIATE_TEST_SUITE_P(Tables, ClockSweepTest,
                         ::testing::Values(ClockTable{"SampleClock",
                                                      Clock::Sample,
                                                      {{0, 50'000, 4'000'000, 125},
                                                       {1, 4'000'000, 16'000'000, 500},
                                                       {2, 16'000'000, 65'000'000, 2'000},
                                                       {3, 65'000'000, 262'000'000, 8'000},
                                                       {4, 262'000'000, 1'000'000'001, 32'000}}},
                                           ClockTable{"ClockOutput",
                                                      Clock::Output,
                                                      {{0, 1'000, 8'000'000, 250},
                                                       {1, 8'000'000, 32'000'000, 1'000},
                                                       {2, 32'000'000, 130'000'000, 4'000},
                                                       {3, 130'000'000, 500'000'001, 16'000}}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmor
