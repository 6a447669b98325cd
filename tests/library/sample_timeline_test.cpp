// The times a recording's polls give its samples: every true time within the stated bound, the
// bound no wider than the round trips make it, the period of an external clock measured.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sample_timeline.h"

namespace pelmor {
namespace {

// A unit whose sample i is taken at firstNs + i * periodNs, polled every 10 ms over a link
// whose round trips take 20 ... maxRoundTripNs, the unit answering at a random moment inside.
struct SimulatedUnit {
  double firstNs;
  double periodNs;
  std::int64_t samplesAt(double ns) const {
    if (ns < firstNs) return 0;
    return static_cast<std::int64_t>(std::floor((ns - firstNs) / periodNs)) + 1;
  }
  double timeOf(std::int64_t index) const {
    return firstNs + static_cast<double>(index) * periodNs;
  }
};

struct TimelineCase {
  const char* name;
  double nominalPeriodNs;  // 0: external clock
  double truePeriodNs;
  double seconds;
  double maxRoundTripNs;
  double boundGoalNs;  // what the bound may be at most, for these round trips
  int slowEndPolls;    // the first and the last this many polls take 3 ms, a loaded host's reply
};

class Timeline : public testing::TestWithParam<TimelineCase> {};

TEST_P(Timeline, EverySampleWithinItsBoundAndTheBoundTight) {
  const TimelineCase& c = GetParam();
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> roundTrip(20e3, c.maxRoundTripNs);
  std::uniform_real_distribution<double> inside(0, 1);
  const SimulatedUnit unit{1e9 + 37e3, c.truePeriodNs};
  SampleTimeline timeline;
  timeline.start(c.nominalPeriodNs);
  double now = 1e9;  // the start command went out here
  const int polls = static_cast<int>(std::ceil(c.seconds * 100));
  for (int poll = 0; poll < polls; ++poll) {
    now += 10e6;
    const bool slow = poll < c.slowEndPolls || poll >= polls - c.slowEndPolls;
    const double trip = slow ? 3e6 : roundTrip(random);
    const double answered = now + trip * inside(random);
    timeline.observe({static_cast<std::int64_t>(now),
                      static_cast<std::int64_t>(std::ceil(now + trip)), unit.samplesAt(answered)});
  }
  const std::int64_t taken = unit.samplesAt(now);
  double widest = 0;
  for (std::int64_t index = 0; index < taken; index += std::max<std::int64_t>(1, taken / 997)) {
    const auto t = timeline.timeOf(index);
    ASSERT_TRUE(t.has_value()) << index;
    ASSERT_LE(std::abs(t->ns - unit.timeOf(index)), t->boundNs + 1.0) << "sample " << index;
    widest = std::max(widest, t->boundNs);
  }
  EXPECT_LE(widest, c.boundGoalNs);
  const auto period = timeline.period();
  ASSERT_TRUE(period.has_value());
  EXPECT_LE(std::abs(period->ns - c.truePeriodNs), period->boundNs + 1e-6);
  if (c.seconds >= 1) {
    EXPECT_LE(std::abs(period->ns - c.truePeriodNs) / c.truePeriodNs, 100e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, Timeline,
    testing::Values(
        TimelineCase{"InternalExact", 100e3, 100e3, 2, 100e3, 100e3, 0},
        TimelineCase{"InternalFiftyPpmFast", 100e3, 100e3 * (1 - 50e-6), 2, 100e3, 100e3, 0},
        TimelineCase{"InternalFarOffItsTolerance", 100e3, 100e3 * (1 + 500e-6), 2, 100e3, 200e3, 0},
        TimelineCase{"ExternalClock", 0, 66666.7, 2, 100e3, 100e3, 0},
        // Slow replies at both ends of the first second: the quicker polls near them bound the
        // rate, so it is known to 100 ppm all the same.
        TimelineCase{"ExternalClockSlowRepliesAtTheEnds", 0, 100e3 * (1 + 30e-6), 1, 100e3, 100e3,
                     2},
        TimelineCase{"SlowLink", 1e6, 1e6, 2, 2e6, 2.5e6, 0},
        // More polls than are kept: thinned, still right.
        TimelineCase{"LongerThanItKeeps", 100e3, 100e3 * (1 + 20e-6), 60, 100e3, 100e3, 0},
        // Thinned on a loaded host, whose replies take up to 1 ms: the quick polls are kept.
        TimelineCase{"LongerThanItKeepsOnALoadedHost", 100e3, 100e3, 120, 1e6, 100e3, 0}),
    [](const testing::TestParamInfo<TimelineCase>& info) { return info.param.name; });

TEST(TimelineBeforeItKnows, GivesNoTimeInsteadOfAGuess) {
  SampleTimeline external;
  external.start(0);
  EXPECT_FALSE(external.timeOf(0).has_value());
  external.observe({1000, 2000, 0});  // the unit has taken nothing yet
  EXPECT_FALSE(external.timeOf(0).has_value());
  external.observe({11000, 12000, 5});  // one poll with samples: no rate yet
  EXPECT_FALSE(external.timeOf(0).has_value());
  external.observe({21000, 22000, 10});
  EXPECT_TRUE(external.timeOf(0).has_value());

  SampleTimeline internal;
  internal.start(1000);
  internal.observe({1000, 2000, 0});
  EXPECT_FALSE(internal.timeOf(0).has_value());
  internal.observe({11000, 12000, 5});  // the nominal period bounds the rest
  EXPECT_TRUE(internal.timeOf(0).has_value());
}

}  // namespace
}  // namespace pelmor
