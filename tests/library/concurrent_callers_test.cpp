// The recording exports under several client threads at once, and with a unit that has
// stopped answering: nothing crashes, nothing hangs, one unit never holds up another.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "gated_unit.h"
#include "library_fixture.h"
#include "scripted_units.h"

namespace pelmor::testing {
namespace {

// Far beyond what a working call takes, and short of the 30 s transfer time-out that a call
// held up by a silent unit would wait out.
constexpr auto kHangLimit = std::chrono::seconds(20);
// For the many rounds of calls at once, which take a few seconds under ThreadSanitizer.
constexpr auto kRoundsLimit = std::chrono::seconds(180);
constexpr std::int32_t kOneMs = 1000000;

// Runs `body` on a thread of its own and answers whether it finished within `limit`. A body
// that hangs fails its test; its thread is left behind so that the rest of the suite runs.
template <typename Body>
bool finishesInTime(Body body, std::chrono::seconds limit = kHangLimit) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([done, body = std::move(body)]() mutable {
    body();
    done->set_value();
  }).detach();
  return finished.wait_for(limit) == std::future_status::ready;
}

// Runs `call` on two threads released at the same moment and gives both results.
template <typename Call>
std::array<std::int16_t, 2> atOnce(Call call) {
  std::latch go(2);
  std::array<std::int16_t, 2> results{};
  std::thread other([&] {
    go.arrive_and_wait();
    results[1] = call();
  });
  go.arrive_and_wait();
  results[0] = call();
  other.join();
  return results;
}

// Waits, as a client does, until the recording on `id` holds at least `pairs` unread pairs.
bool waitForPairs(std::int16_t id, std::int32_t pairs) {
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  std::int32_t count = 0;
  while (stateOf(id, &count), count < pairs) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a client's drain pace
  }
  return true;
}

// Drains everything unread on `id` and answers the CH1 codes, oldest first.
std::vector<std::int16_t> drainAll(std::int16_t id) {
  std::vector<std::int16_t> ch1(PELMOR_RING_SIZE), ch2(PELMOR_RING_SIZE);
  std::int32_t count = PELMOR_RING_SIZE;
  EXPECT_EQ(PELMOR_Get_Data(id, ch1.data(), ch2.data(), &count), kSuccess);
  ch1.resize(static_cast<std::size_t>(count));
  return ch1;
}

// The codes count up by one (mod 4096) from the first.
bool countsUp(const std::vector<std::int16_t>& codes) {
  for (std::size_t i = 1; i < codes.size(); ++i) {
    if (codes[i] != ((codes[i - 1] + 1) & 0x0FFF)) return false;
  }
  return true;
}

using ConcurrentCallers = LoadedLibrary;

TEST_F(ConcurrentCallers, OfTwoStartsAtOnceOneStartsAndTheOtherIsRefused) {
  loadWith({quietUnit(0)});
  ASSERT_TRUE(finishesInTime(
      [] {
        for (int round = 0; round < 200; ++round) {
          std::array<std::int16_t, 2> results =
              atOnce([] { return PELMOR_Ad_Start(0, PELMOR_CH1_CH2, 0, kOneMs); });
          std::sort(results.begin(), results.end());
          EXPECT_EQ(results, (std::array<std::int16_t, 2>{kSuccess, kBusy})) << "round " << round;
          EXPECT_EQ(PELMOR_Ad_Stop(0), kSuccess);
        }
      },
      kRoundsLimit));
}

TEST_F(ConcurrentCallers, TwoStopsAtOnceBothReturnAndEndTheRecording) {
  loadWith({quietUnit(0)});
  ASSERT_TRUE(finishesInTime(
      [] {
        for (int round = 0; round < 200; ++round) {
          ASSERT_EQ(PELMOR_Ad_Start(0, PELMOR_CH1, 0, kOneMs), kSuccess);
          const auto results = atOnce([] { return PELMOR_Ad_Stop(0); });
          EXPECT_EQ(results, (std::array<std::int16_t, 2>{kSuccess, kSuccess}))
              << "round " << round;
          EXPECT_EQ(stateOf(0), PELMOR_STATE_ENDED);
        }
      },
      kRoundsLimit));
}

TEST_F(ConcurrentCallers, TriggerSettingsSoftTriggersStartsAndStopsInterleaveSafely) {
  loadWith({quietUnit(0)});
  ASSERT_TRUE(finishesInTime(
      [] {
        std::atomic<bool> done{false};
        std::thread triggers([&] {
          for (int i = 0; !done; ++i) {
            const std::int16_t result = i % 2 == 0 ? PELMOR_Trigger_Set(0, 4, 2048, 41, i % 1000)
                                                   : PELMOR_Trigger_Set(0, 8, 100, 0, 0);
            EXPECT_TRUE(result == kSuccess || result == kBusy) << result;
          }
        });
        std::thread softTriggers([&] {
          while (!done) EXPECT_EQ(PELMOR_SoftTrigger(0), kSuccess);
        });
        for (int round = 0; round < 200; ++round) {
          const auto starts = atOnce([] { return PELMOR_Ad_Start(0, PELMOR_CH1_CH2, 1, kOneMs); });
          EXPECT_EQ(std::count(starts.begin(), starts.end(), kSuccess), 1) << "round " << round;
          const auto stops = atOnce([] { return PELMOR_Ad_Stop(0); });
          EXPECT_EQ(stops, (std::array<std::int16_t, 2>{kSuccess, kSuccess}));
        }
        done = true;
        triggers.join();
        softTriggers.join();
      },
      kRoundsLimit));
}

TEST_F(ConcurrentCallers, AUnitThatStopsAnsweringHoldsUpNoOtherUnit) {
  auto silent = std::make_shared<GatedUnit>(0);
  loadWith({silent, quietUnit(1)});
  silent->muteFrom('E');
  auto stuckStart =
      std::async(std::launch::async, [] { return PELMOR_Ad_Start(0, PELMOR_CH1, 0, kOneMs); });
  ASSERT_TRUE(silent->waitUntilAReadWaits(kHangLimit));

  ASSERT_TRUE(finishesInTime([] {
    EXPECT_EQ(PELMOR_Trigger_Set(1, 0, 0, 0, 10), kSuccess);
    EXPECT_EQ(PELMOR_Ad_Start(1, PELMOR_CH1, 0, kOneMs), kSuccess);
    EXPECT_EQ(PELMOR_SoftTrigger(1), kSuccess);
    EXPECT_EQ(PELMOR_Ad_Stop(1), kSuccess);
    EXPECT_EQ(stateOf(1), PELMOR_STATE_ENDED);
  })) << "unit 1 waited for unit 0";
  EXPECT_EQ(stuckStart.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  silent->answerAgain();
  EXPECT_EQ(stuckStart.get(), kSuccess);
  EXPECT_EQ(PELMOR_Ad_Stop(0), kSuccess);
}

class SilentUnitRecording : public LoadedLibrary {
 protected:
  // Starts a recording on unit 0 that has drained some samples, then silences the unit from
  // its next poll on (or loses that poll's reply only), with the worker waiting on the reply.
  void recordThenSilence(bool forGood = true) {
    loadWith({unit});
    ASSERT_EQ(PELMOR_Trigger_Set(0, 0, 0, 0, 0), kSuccess);
    ASSERT_EQ(PELMOR_Ad_Start(0, PELMOR_CH1, 0, kOneMs), kSuccess);
    ASSERT_EQ(PELMOR_SoftTrigger(0), kSuccess);
    ASSERT_TRUE(waitForPairs(0, 40));
    if (forGood) {
      unit->muteFrom('C');
    } else {
      unit->loseReplyTo('C');
    }
    ASSERT_TRUE(unit->waitUntilAReadWaits(kHangLimit));
  }

  std::shared_ptr<GatedUnit> unit = std::make_shared<GatedUnit>(0);
};

TEST_F(SilentUnitRecording, StopReturnsPromptlyAndKeepsWhatWasRecorded) {
  recordThenSilence();
  std::int16_t stopped = -1;
  ASSERT_TRUE(finishesInTime([&] { stopped = PELMOR_Ad_Stop(0); }));
  EXPECT_EQ(stopped, kUsbError) << "the unit did not answer J either";
  std::int32_t unread = 0;
  EXPECT_EQ(stateOf(0, &unread), PELMOR_STATE_ENDED);
  const std::vector<std::int16_t> codes = drainAll(0);
  EXPECT_EQ(static_cast<std::int32_t>(codes.size()), unread);
  EXPECT_GE(codes.size(), 40u);
  EXPECT_TRUE(countsUp(codes));
}

TEST_F(SilentUnitRecording, StopAfterOneLostReplyStopsTheUnitAndKeepsTheSamples) {
  recordThenSilence(/*forGood=*/false);
  std::int16_t stopped = -1;
  ASSERT_TRUE(finishesInTime([&] { stopped = PELMOR_Ad_Stop(0); }));
  EXPECT_EQ(stopped, kSuccess);
  EXPECT_EQ(unit->commands().back(), "J") << "the unit, answering again, was told to stop";
  EXPECT_EQ(stateOf(0), PELMOR_STATE_ENDED);
  const std::vector<std::int16_t> codes = drainAll(0);
  EXPECT_GE(codes.size(), 40u);
  EXPECT_TRUE(countsUp(codes));
}

TEST_F(SilentUnitRecording, UnloadReturnsPromptly) {
  recordThenSilence();
  ASSERT_TRUE(finishesInTime([] { PELMOR_Unload(); }));
  EXPECT_EQ(PELMOR_Chk(0), kNotLoaded);
}

}  // namespace
}  // namespace pelmor::testing
