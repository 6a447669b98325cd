// PELMOR_Sample_Time held against the simulator, which knows the instant of every sample's tick
// on the same CLOCK_MONOTONIC: whatever the load on the machine, every true time lies within
// the bound the library states, for the times it gives while the recording runs and after it
// has stopped, on the internal clock of a slightly slow unit and on the external clock; the
// period bound must hold the true period too.
#include <time.h>

#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "sim_library_fixture.h"

namespace pelmor::testing {
namespace {

constexpr std::int32_t kPeriodNs = 100'000;
constexpr std::int64_t kSamples = 20'000;  // 2 s at 100 us
constexpr std::int64_t kStride = 500;

struct Stated {
  std::int64_t index;
  std::int64_t monotonicNs;
  std::int64_t boundNs;
};

struct Recorded {
  std::int16_t id;
  bool external;
  std::string label;  // in the simulator
  std::int64_t drained = 0;
  std::vector<Stated> live;  // stated while the recording ran
};

class SampleTimeAgainstTheSimulator : public SimLibrary {
 protected:
  void SetUp() override {
    // u1's oscillator 50 ppm slow, as a real unit's crystal may be: within the tolerance the
    // library allows the internal clock, not the nominal period exactly.
    startWith({"--ext-clock-hz", "10000", "--unit", "1", "--unit", "2", "--skew", "1:50"}, 2);
  }

  // The simulator's tick of each of `indices` (every one must have been taken).
  std::map<std::int64_t, std::int64_t> trueTimes(const Recorded& r,
                                                 const std::vector<std::int64_t>& indices) {
    std::map<std::int64_t, std::int64_t> times;
    for (const std::int64_t index : indices) {
      std::istringstream reply(
          sim_->control("sample-time " + r.label + " " + std::to_string(index)));
      std::int64_t at = -1;
      std::int64_t ns = 0;
      reply >> at >> ns;
      EXPECT_EQ(at, index);
      times[index] = ns;
    }
    return times;
  }
};

::testing::AssertionResult within(const Stated& s, std::int64_t truth) {
  const std::int64_t error = s.monotonicNs - truth;
  if (std::llabs(error) <= s.boundNs) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "sample " << s.index << ": stated " << s.monotonicNs << " ± " << s.boundNs
         << " ns, true " << truth << " (off by " << error << " ns)";
}

std::optional<Stated> stated(std::int16_t id, std::int64_t index) {
  PELMOR_SampleTime t;
  std::memset(&t, 0, sizeof t);
  t.size = sizeof t;
  if (PELMOR_Sample_Time(id, index, &t) != kSuccess) return std::nullopt;
  return Stated{index, t.monotonic_ns, t.bound_ns};
}

TEST_F(SampleTimeAgainstTheSimulator, EveryTrueTimeLiesWithinTheStatedBound) {
  std::vector<Recorded> units{{1, false, "u1", 0, {}}, {2, true, "u2", 0, {}}};
  for (const Recorded& r : units) {
    // CH1 at or above code 0 fires on the unit's first sample: the library's index is the
    // unit's, which the counter pattern below confirms.
    ASSERT_EQ(PELMOR_Trigger_Set(r.id, PELMOR_TRIGGER_SIGNAL_UPPER, 0, 0, 0), kSuccess);
    ASSERT_EQ(PELMOR_Ad_Start(r.id, PELMOR_CH1_CH2, 0, r.external ? 0 : kPeriodNs), kSuccess);
  }
  std::vector<std::int16_t> ch1(PELMOR_RING_SIZE), ch2(PELMOR_RING_SIZE);
  const auto drain = [&](Recorded& r) {
    std::int32_t count = PELMOR_RING_SIZE;
    ASSERT_EQ(PELMOR_Get_Data(r.id, ch1.data(), ch2.data(), &count), kSuccess);
    for (std::int32_t i = 0; i < count; ++i) {
      ASSERT_EQ(ch1[i], counterCh1(r.drained + i)) << "pair " << r.drained + i;
      ASSERT_EQ(ch2[i], counterCh2(r.drained + i)) << "pair " << r.drained + i;
    }
    r.drained += count;
    // The newest sample a client holds, stamped as soon as it has it.
    if (count > 0) {
      if (const auto s = stated(r.id, r.drained - 1)) r.live.push_back(*s);
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((units[0].drained < kSamples || units[1].drained < kSamples) &&
         std::chrono::steady_clock::now() < deadline) {
    for (Recorded& r : units) drain(r);
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the client's own pace
  }
  for (Recorded& r : units) {
    EXPECT_EQ(PELMOR_Ad_Stop(r.id), kSuccess);
    drain(r);
    if (HasFatalFailure()) return;
  }

  for (const Recorded& r : units) {
    SCOPED_TRACE(r.label);
    ASSERT_GE(r.drained, kSamples);
    EXPECT_FALSE(r.live.empty());
    std::vector<std::int64_t> indices;
    for (std::int64_t i = 0; i < r.drained; i += kStride) indices.push_back(i);
    indices.push_back(r.drained - 1);
    for (const Stated& s : r.live) indices.push_back(s.index);
    const auto truth = trueTimes(r, indices);

    for (const Stated& s : r.live) EXPECT_TRUE(within(s, truth.at(s.index))) << "while running";
    for (std::int64_t i = 0; i < r.drained; i += kStride) {
      const auto s = stated(r.id, i);
      ASSERT_TRUE(s.has_value()) << "sample " << i;
      EXPECT_TRUE(within(*s, truth.at(i))) << "after the stop";
    }

    PELMOR_RecordingInfo info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    ASSERT_EQ(PELMOR_Recording_Info(r.id, &info), kSuccess);
    ASSERT_NE(info.time_flags & PELMOR_TIME_SAMPLES, 0u);
    ASSERT_NE(info.time_flags & PELMOR_TIME_PERIOD, 0u);
    EXPECT_EQ(info.trigger_index, 0);
    EXPECT_TRUE(within({0, info.first_monotonic_ns, info.time_bound_ns}, truth.at(0)));
    const double truePeriod = static_cast<double>(truth.at(r.drained - 1) - truth.at(0)) /
                              static_cast<double>(r.drained - 1);
    EXPECT_NEAR(truePeriod, r.external ? 100'000.0 : 100'005.0, 0.01) << "the simulator's clock";
    EXPECT_LE(std::abs(info.period_ns - truePeriod), info.period_bound_ns + 1e-3)
        << "measured " << info.period_ns << " ± " << info.period_bound_ns << " ns, true "
        << truePeriod;
  }
}

}  // namespace
}  // namespace pelmor::testing
