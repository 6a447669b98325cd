// PELMOR_Recording_Info through the public header: why each recording ended, whichever way it
// did, and the size-prefixed struct filled no further than the caller's size.
#include <time.h>

#include <cstring>

#include "sim_library_fixture.h"

namespace pelmor::testing {
namespace {

using Clock = std::chrono::steady_clock;

PELMOR_RecordingInfo infoOf(std::int16_t id) {
  PELMOR_RecordingInfo info;
  std::memset(&info, 0xAB, sizeof info);
  info.size = sizeof info;
  EXPECT_EQ(PELMOR_Recording_Info(id, &info), kSuccess);
  return info;
}

class RecordingInfo : public SimLibrary {
 protected:
  void SetUp() override {
    // A lost reply costs the worker's exchange time-out, held to the transfer time-out.
    setTransferTimeoutMsForTesting(400);
    startWith({"--unit", "1"}, 1);
  }

  void startRunning() {
    ASSERT_EQ(PELMOR_Trigger_Set(1, PELMOR_TRIGGER_SOFT, 0, 0, 0), kSuccess);
    ASSERT_EQ(PELMOR_Ad_Start(1, PELMOR_CH1, 0, 1000000), kSuccess);
    ASSERT_EQ(PELMOR_SoftTrigger(1), kSuccess);
  }

  void waitForTheEnd() {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (state(1) != PELMOR_STATE_ENDED && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a client's status pace
    }
    ASSERT_EQ(state(1), PELMOR_STATE_ENDED);
  }
};

TEST_F(RecordingInfo, ChecksItsArgumentsAndFillsOnlyWhatTheCallersSizeHolds) {
  PELMOR_RecordingInfo info;
  info.size = sizeof info;
  EXPECT_EQ(PELMOR_Recording_Info(-1, &info), kParameterError);
  EXPECT_EQ(PELMOR_Recording_Info(16, &info), kParameterError);
  EXPECT_EQ(PELMOR_Recording_Info(1, nullptr), kParameterError);
  info.size = 3;
  EXPECT_EQ(PELMOR_Recording_Info(1, &info), kParameterError) << "no room even for the size";

  const struct {
    std::uint32_t size;
    std::size_t filled;  // bytes after the size field that the library writes
  } sizes[] = {
      {4, 0}, {5, 1}, {6, 2}, {sizeof info, sizeof info - 4}, {2 * sizeof info, sizeof info - 4}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.size);
    unsigned char raw[2 * sizeof(PELMOR_RecordingInfo)];
    std::memset(raw, 0xAB, sizeof raw);
    std::memcpy(raw, &c.size, sizeof c.size);
    ASSERT_EQ(PELMOR_Recording_Info(1, reinterpret_cast<PELMOR_RecordingInfo*>(raw)), kSuccess);
    std::uint32_t sizeAfter = 0;
    std::memcpy(&sizeAfter, raw, sizeof sizeAfter);
    EXPECT_EQ(sizeAfter, c.size) << "size is the caller's";
    for (std::size_t i = 4; i < sizeof raw; ++i) {
      if (i < 4 + c.filled) {
        EXPECT_NE(raw[i], 0xAB) << "byte " << i << " filled";  // Idle: zeros, or -1 unknowns
      } else {
        EXPECT_EQ(raw[i], 0xAB) << "byte " << i << " left alone";
      }
    }
  }
  PELMOR_Unload();
  info.size = sizeof info;
  EXPECT_EQ(PELMOR_Recording_Info(1, &info), kNotLoaded);
}

struct Ending {
  const char* name;
  const char* command;  // what ends the recording; null: PELMOR_Ad_Stop
  bool unplugs;
  std::uint8_t cause;
  char exchange;
  std::uint8_t failure;
  std::uint8_t unitStatus;
};

TEST_F(RecordingInfo, TellsWhyEachRecordingEnded) {
  const Ending endings[] = {
      {"stopped by the client", nullptr, false, PELMOR_END_STOPPED, 0, 0, 0},
      {"unit FIFO overran", "fault 1 overrun", false, PELMOR_END_UNIT_OVERRAN, 0, 0, 1},
      {"poll unanswered", "fault 1 no-reply on C", false, PELMOR_END_EXCHANGE_FAILED, 'C',
       PELMOR_EXCHANGE_TIMED_OUT, 0},
      {"fetch cut short", "fault 1 short-reply on D", false, PELMOR_END_EXCHANGE_FAILED, 'D',
       PELMOR_EXCHANGE_WRONG_LENGTH, 0},
      {"unit unplugged", "unplug 1", true, PELMOR_END_UNIT_REMOVED, 0, 0, 0},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    if (PELMOR_Chk(1) != kSuccess) {
      sim_->control("plug 1");
      waitForRegistrations(1);
    }
    startRunning();
    const PELMOR_RecordingInfo running = infoOf(1);
    EXPECT_NE(running.state, PELMOR_STATE_ENDED);
    EXPECT_EQ(running.end_cause, PELMOR_END_NONE) << "a new recording has not ended";
    if (e.command == nullptr) {
      EXPECT_EQ(PELMOR_Ad_Stop(1), kSuccess);
    } else {
      sim_->control(e.command);
      if (e.unplugs) waitForRegistrations(1);
      waitForTheEnd();
    }
    const PELMOR_RecordingInfo ended = infoOf(1);
    EXPECT_EQ(ended.state, PELMOR_STATE_ENDED);
    EXPECT_EQ(ended.end_cause, e.cause);
    EXPECT_EQ(ended.end_command, static_cast<std::uint8_t>(e.exchange));
    EXPECT_EQ(ended.end_failure, e.failure);
    EXPECT_EQ(ended.unit_status, e.unitStatus);
    EXPECT_EQ(ended.reserved[0] | ended.reserved[1] | ended.reserved[2], 0);
    if (!e.unplugs && e.command != nullptr) {
      EXPECT_EQ(PELMOR_Ad_Stop(1), kSuccess);
      EXPECT_EQ(infoOf(1).end_cause, e.cause) << "the stop keeps the first cause";
    }
  }
}

// The host times of a recording's samples: bounded, inside the time the recording ran, one
// period apart, and the same through both extensions.
TEST_F(RecordingInfo, GivesTheHostTimeOfEverySampleWithItsBound) {
  const auto monotonicNow = [] {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
  };
  PELMOR_SampleTime early{};
  early.size = sizeof early;
  EXPECT_EQ(PELMOR_Sample_Time(1, 0, &early), kNotStarted) << "no recording yet";

  constexpr std::int32_t kPeriodNs = 100000;
  constexpr std::int32_t kPreTrigger = 1000;
  const std::int64_t before = monotonicNow();
  ASSERT_EQ(PELMOR_Trigger_Set(1, PELMOR_TRIGGER_SOFT, 0, 0, kPreTrigger), kSuccess);
  ASSERT_EQ(PELMOR_Ad_Start(1, PELMOR_CH1_CH2, 0, kPeriodNs), kSuccess);
  ASSERT_EQ(PELMOR_SoftTrigger(1), kSuccess);
  // Some 40 polls' worth of samples after the trigger.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  std::uint8_t running = 0;
  std::int32_t ready = 0;
  while (Clock::now() < deadline && PELMOR_Get_Status(1, &running, &ready) == kSuccess &&
         ready < kPreTrigger + 4000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a client's status pace
  }
  ASSERT_GE(ready, kPreTrigger + 4000);
  ASSERT_EQ(PELMOR_Ad_Stop(1), kSuccess);
  const std::int64_t after = monotonicNow();

  const PELMOR_RecordingInfo info = infoOf(1);
  ASSERT_TRUE(info.time_flags & PELMOR_TIME_SAMPLES);
  ASSERT_TRUE(info.time_flags & PELMOR_TIME_PERIOD);
  EXPECT_EQ(info.trigger_index, kPreTrigger);
  EXPECT_GT(info.first_monotonic_ns + info.time_bound_ns, before);
  EXPECT_LT(info.trigger_monotonic_ns - info.time_bound_ns, after);
  EXPECT_GE(info.time_bound_ns, 0);
  EXPECT_LT(info.time_bound_ns, 5000000) << "polls every 10 ms bound it far better";
  EXPECT_NEAR(info.period_ns, kPeriodNs, info.period_bound_ns + 1e-6);
  EXPECT_LT(info.period_bound_ns, kPeriodNs * 0.01);
  EXPECT_NEAR(static_cast<double>(info.trigger_monotonic_ns - info.first_monotonic_ns),
              kPreTrigger * info.period_ns, 2.0 * info.time_bound_ns + 1);
  EXPECT_NEAR(static_cast<double>(info.first_realtime_ns - info.first_monotonic_ns),
              static_cast<double>(info.trigger_realtime_ns - info.trigger_monotonic_ns), 1.0);

  std::int64_t previous = 0;
  for (const std::int64_t index : {0, 1, 999, 1000, 1001, 3000}) {
    SCOPED_TRACE(index);
    PELMOR_SampleTime at{};
    at.size = sizeof at;
    ASSERT_EQ(PELMOR_Sample_Time(1, index, &at), kSuccess);
    EXPECT_GE(at.bound_ns, 0);
    EXPECT_GT(at.monotonic_ns, previous);
    if (index == 0) {
      EXPECT_NEAR(at.monotonic_ns, info.first_monotonic_ns, 1.0);
    }
    if (index == kPreTrigger) {
      EXPECT_NEAR(at.monotonic_ns, info.trigger_monotonic_ns, 1.0);
    }
    previous = at.monotonic_ns;
  }
  PELMOR_SampleTime bad{};
  bad.size = 2;
  EXPECT_EQ(PELMOR_Sample_Time(1, 0, &bad), kParameterError);
  EXPECT_EQ(PELMOR_Sample_Time(1, 0, nullptr), kParameterError);
  EXPECT_EQ(PELMOR_Sample_Time(16, 0, &early), kParameterError);
}

}  // namespace
}  // namespace pelmor::testing
