// PELMOR_Recording_Info through the public header: why each recording ended, whichever way it
// did, and the size-prefixed struct filled no further than the caller's size.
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
  } sizes[] = {{4, 0}, {5, 1}, {6, 2}, {sizeof info, sizeof info - 4}, {64, sizeof info - 4}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.size);
    unsigned char raw[64];
    std::memset(raw, 0xAB, sizeof raw);
    std::memcpy(raw, &c.size, sizeof c.size);
    ASSERT_EQ(PELMOR_Recording_Info(1, reinterpret_cast<PELMOR_RecordingInfo*>(raw)), kSuccess);
    std::uint32_t sizeAfter = 0;
    std::memcpy(&sizeAfter, raw, sizeof sizeAfter);
    EXPECT_EQ(sizeAfter, c.size) << "size is the caller's";
    for (std::size_t i = 4; i < sizeof raw; ++i) {
      if (i < 4 + c.filled) {
        EXPECT_NE(raw[i], 0xAB) << "byte " << i << " filled";  // Idle, no end: all zeros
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

}  // namespace
}  // namespace pelmor::testing
