// Recordings from a real pelmor-sim with its deterministic counter: every drained pair is the
// predicted one, so a lost, repeated or reordered sample fails at its index.
#include "sim_library_fixture.h"

namespace pelmor::testing {
namespace {

using Recording = SimLibrary;

TEST_F(Recording, SignalTriggerOneChannelKeepsThePreTriggerSamplesInOrder) {
  startWith({"--unit", "1"}, 1);
  // "At or above 1000" is first evaluated at sample 500 and fires at sample 1000; the client
  // gets samples 500 .. 999, then the trigger sample and what follows.
  ASSERT_EQ(PELMOR_Trigger_Set(1, PELMOR_TRIGGER_SIGNAL_UPPER, 1000, 0, 500), kSuccess);
  ASSERT_EQ(PELMOR_Ad_Start(1, PELMOR_CH1, 0, 100000), kSuccess);
  const auto drained =
      drainChecked(1, 6000, [](std::int64_t i, std::int16_t ch1, std::int16_t ch2) {
        return expectPair(ch1, ch2, counterCh1(500 + i), 0);
      });
  EXPECT_GE(drained, 6000);
  EXPECT_EQ(state(1), PELMOR_STATE_ENDED);
}

TEST_F(Recording, SignalTriggerOnChannel2OfTwoChannels) {
  startWith({"--unit", "1"}, 1);
  // CH2 runs 2048 codes ahead, so "at or below 100" on CH2 first holds at sample 2048; with 48
  // samples kept before it the client gets samples 2000 and on.
  ASSERT_EQ(PELMOR_Trigger_Set(1, PELMOR_TRIGGER_SIGNAL_DOWNER, 100, 0, 48), kSuccess);
  ASSERT_EQ(PELMOR_Ad_Start(1, PELMOR_CH1_CH2, 1, 100000), kSuccess);
  drainChecked(1, 3000, [](std::int64_t i, std::int16_t ch1, std::int16_t ch2) {
    return expectPair(ch1, ch2, counterCh1(2000 + i), counterCh2(2000 + i));
  });
}

TEST_F(Recording, SoftTriggerWithTheExternalClockTwoChannels) {
  startWith({"--unit", "4", "--ext-clock-hz", "20000"}, 1);
  ASSERT_EQ(PELMOR_Trigger_Set(4, PELMOR_TRIGGER_SOFT, 0, 0, 0), kSuccess);
  ASSERT_EQ(PELMOR_Ad_Start(4, PELMOR_CH1_CH2, 0, 0), kSuccess);
  ASSERT_EQ(PELMOR_SoftTrigger(4), kSuccess);
  const auto drained = drainChecked(4, 8000, countersFromTheFirstPair());
  EXPECT_GE(drained, 8000);
}

TEST_F(Recording, ExternalTriggerMarksTheSampleAfterTheEdge) {
  startWith({"--unit", "2"}, 1);
  // No pre-trigger samples: the marked sample is evaluated whenever the edge comes.
  ASSERT_EQ(PELMOR_Trigger_Set(2, PELMOR_TRIGGER_EXT_UP_EDGE, 0, 0, 0), kSuccess);
  ASSERT_EQ(PELMOR_Ad_Start(2, PELMOR_CH2, 1, 100000), kSuccess);
  std::uint8_t s = 0;
  std::int32_t count = 0;
  ASSERT_EQ(PELMOR_Get_Status(2, &s, &count), kSuccess);
  EXPECT_EQ(s, PELMOR_STATE_ARMED);
  sim_->control("edge 2 falling");  // not the edge that was asked for: no mark
  sim_->control("edge 2 rising");
  std::int64_t first = -1;
  const auto drained =
      drainChecked(2, 2000, [&](std::int64_t i, std::int16_t ch1, std::int16_t ch2) {
        if (first < 0) first = (ch2 - 2048) & 0x0FFF;
        return expectPair(ch1, ch2, 0, counterCh2(first + i));
      });
  EXPECT_GE(drained, 2000);
}

TEST_F(Recording, StopBeforeTheTriggerHandsOutTheHistoryOldestFirst) {
  startWith({"--unit", "3:counter:dc,v=0"}, 1);
  // CH2 stays at 0 V (code 2048): "at or above 4000" on CH2 never fires.
  ASSERT_EQ(PELMOR_Trigger_Set(3, PELMOR_TRIGGER_SIGNAL_UPPER, 4000, 0, 0), kSuccess);
  ASSERT_EQ(PELMOR_Ad_Start(3, PELMOR_CH1_CH2, 1, 100000), kSuccess);
  // Samples take real time to come: let the history gather some. Nothing is handed out
  // while armed, so there is nothing to wait on but the clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::int16_t a[8], b[8];
  std::int32_t count = 8;
  ASSERT_EQ(PELMOR_Get_Data(3, a, b, &count), kSuccess);
  EXPECT_EQ(count, 0);
  const auto drained = drainChecked(3, 0, [](std::int64_t i, std::int16_t ch1, std::int16_t ch2) {
    return expectPair(ch1, ch2, counterCh1(i), 2048);
  });
  EXPECT_GT(drained, 0) << "the history since the start";
}

TEST_F(Recording, SingleConversionAndDigitalLinesBetweenRecordings) {
  startWith({"--unit", "6:dc,v=1.25:dc,v=-2.5"}, 1);
  std::uint16_t code = 0;
  ASSERT_EQ(PELMOR_Ad_Single(6, 0, &code), kSuccess);
  EXPECT_EQ(code, 3072);
  ASSERT_EQ(PELMOR_Ad_Single(6, 1, &code), kSuccess);
  EXPECT_EQ(code, 0);

  ASSERT_EQ(PELMOR_DIO_Out(6, 0, 1), kSuccess);
  ASSERT_EQ(PELMOR_DIO_Dir(6, 0, 1), kSuccess);
  ASSERT_EQ(PELMOR_ExtTimer_Set(6, 1000000), kSuccess);
  std::uint8_t modes[2] = {};
  ASSERT_EQ(PELMOR_DIO_Status(6, modes), kSuccess);
  EXPECT_EQ(modes[0], 2) << "D0 drives high";
  EXPECT_EQ(modes[1], 3) << "D1 is the clock output";
  std::uint8_t levels = 0;
  ASSERT_EQ(PELMOR_DIO_In(6, &levels), kSuccess);
  EXPECT_EQ(levels & 1, 1);

  ASSERT_EQ(PELMOR_Trigger_Set(6, PELMOR_TRIGGER_SOFT, 0, 0, 0), kSuccess);
  ASSERT_EQ(PELMOR_Ad_Start(6, PELMOR_CH1, 0, 100000), kSuccess);
  EXPECT_EQ(PELMOR_Ad_Single(6, 0, &code), kBusy);
  ASSERT_EQ(PELMOR_Ad_Stop(6), kSuccess);
  EXPECT_EQ(PELMOR_Ad_Single(6, 0, &code), kSuccess);
}

TEST_F(Recording, SixteenUnitsRecordTwoChannelsAtOnceCompleteAndInOrder) {
  std::vector<std::string> args;
  for (int id = 0; id < 16; ++id) {
    args.push_back("--unit");
    args.push_back(std::to_string(id));
  }
  startWith(args, 16);
  for (std::int16_t id = 0; id < 16; ++id) {
    ASSERT_EQ(PELMOR_Trigger_Set(id, PELMOR_TRIGGER_SIGNAL_UPPER, 0, 0, 0), kSuccess);
    ASSERT_EQ(PELMOR_Ad_Start(id, PELMOR_CH1_CH2, 0, 100000), kSuccess);
  }
  // Drain all units round robin for about three seconds of samples each.
  constexpr std::int64_t kPairsEach = 30000;
  std::vector<std::int16_t> ch1(PELMOR_RING_SIZE), ch2(PELMOR_RING_SIZE);
  std::vector<std::int64_t> drained(16, 0);
  int mismatches = 0;
  auto drainUnit = [&](std::int16_t id) {
    std::int32_t count = PELMOR_RING_SIZE;
    EXPECT_EQ(PELMOR_Get_Data(id, ch1.data(), ch2.data(), &count), kSuccess);
    for (std::int32_t i = 0; i < count; ++i, ++drained[id]) {
      if (ch1[i] != counterCh1(drained[id]) || ch2[i] != counterCh2(drained[id])) {
        if (++mismatches <= 5) ADD_FAILURE() << "unit " << id << " pair " << drained[id];
      }
    }
    return count;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (bool done = false; !done && std::chrono::steady_clock::now() < deadline;) {
    done = true;
    int got = 0;
    for (std::int16_t id = 0; id < 16; ++id) {
      got += drainUnit(id);
      if (drained[id] < kPairsEach) done = false;
      EXPECT_NE(state(id), PELMOR_STATE_ENDED) << "unit " << id << " ended by itself";
    }
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (std::int16_t id = 0; id < 16; ++id) {
    ASSERT_EQ(PELMOR_Ad_Stop(id), kSuccess);
    drainUnit(id);
    EXPECT_GE(drained[id], kPairsEach) << "unit " << id;
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace pelmor::testing
