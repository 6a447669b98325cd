// Faults that pelmor-sim injects: each ends a recording with what was stored kept, or fails
// one exchange with 9 after which the next one works.
#include "sim_library_fixture.h"

namespace pelmor::testing {
namespace {

class Faults : public SimLibrary {
 protected:
  // The base class's TearDown puts the normal time-out back, so the short one does not outlast the
  // test.
  void SetUp() override {
    // A unit that does not answer costs the transfer time-out: keep it short here.
    setTransferTimeoutMsForTesting(300);
    startWith({"--unit", "1"}, 1);
  }

  // Level 0 with "at or above" already holds at the first sample and no pre-trigger samples are
  // asked for, so drained pair 0 is counter sample 0.
  void startCounting() {
    ASSERT_EQ(PELMOR_Trigger_Set(1, PELMOR_TRIGGER_SIGNAL_UPPER, 0, 0, 0), kSuccess);
    ASSERT_EQ(PELMOR_Ad_Start(1, PELMOR_CH1_CH2, 0, 100000), kSuccess);
  }

  // Drains until the recording ends by itself, checking the counter from sample 0.
  std::int64_t drainUntilEnded() {
    // INT64_MAX is never reached, so the drain ends only when the state turns to ended or the
    // helper's time limit passes.
    return drainChecked(
        1, INT64_MAX,
        [](std::int64_t i, std::int16_t ch1, std::int16_t ch2) {
          return ch1 == counterCh1(i) && ch2 == counterCh2(i) ? "" : "out of sequence";
        },
        /*stop=*/false);
  }
};

TEST_F(Faults, ExchangeFaultsGive9AndTheNextExchangeWorks) {
  for (const char* fault : {"no-reply", "short-reply", "stall"}) {
    SCOPED_TRACE(fault);
    sim_->control(std::string("fault 1 ") + fault + " on I");
    std::uint8_t levels = 0;
    EXPECT_EQ(PELMOR_DIO_In(1, &levels), kUsbError);
    std::uint16_t code = 0;
    // A different exchange follows at once: anything the broken one left behind would make this
    // one fail.
    EXPECT_EQ(PELMOR_Ad_Single(1, 0, &code), kSuccess);
    std::uint8_t modes[2] = {};
    EXPECT_EQ(PELMOR_DIO_Status(1, modes), kSuccess);
  }
}

struct EndingFault {
  const char* name;
  const char* command;
  // True when the command takes the unit off the bus: the test then has to wait for one more
  // registration event.
  bool unplugs;
};

TEST_F(Faults, RecordingEndsWithEverythingStoredBeforeTheFaultDrainable) {
  const EndingFault faults[] = {
      {"unplug while triggered", "unplug 1", true},
      {"unplug in the middle of a D transfer", "fault 1 unplug-mid-transfer on D", true},
      {"FIFO overrun", "fault 1 overrun", false},
      {"D reply cut short", "fault 1 short-reply on D", false},
      {"poll unanswered", "fault 1 no-reply on C", false},
  };
  for (const EndingFault& f : faults) {
    SCOPED_TRACE(f.name);
    // The rows share one simulator and one loaded library, so a unit unplugged by the row before
    // is plugged in again first.
    if (PELMOR_Chk(1) != kSuccess) {
      sim_->control("plug 1");
      waitForRegistrations(1);
    }
    startCounting();
    // Some samples first, so that there is something to keep.
    std::uint8_t s = 0;
    std::int32_t ready = 0;
    // Only the status is read, so the pairs stay stored; 2000 of them take about 0.2 s at 100000
    // ns each. A failed status or an early end leaves the loop instead of hanging it.
    while (ready < 2000 && PELMOR_Get_Status(1, &s, &ready) == kSuccess &&
           (s == PELMOR_STATE_ARMED || s == PELMOR_STATE_TRIGGERED)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a client's drain pace
    }
    sim_->control(f.command);
    if (f.unplugs) waitForRegistrations(1);
    const std::int64_t drained = drainUntilEnded();
    EXPECT_EQ(state(1), PELMOR_STATE_ENDED);
    EXPECT_GE(drained, 2000) << "what was stored before the fault";
    // An unplugged unit would answer Stop with kNoDevice, so only a unit still present is stopped.
    if (PELMOR_Chk(1) == kSuccess) {
      EXPECT_EQ(PELMOR_Ad_Stop(1), kSuccess);
    }
  }
}

TEST_F(Faults, UnplugWhileArmedEndsTheRecording) {
  // The trigger is first evaluated after the 100000 pre-trigger samples, about 10 s at this clock,
  // so the unit is surely still armed when it is unplugged.
  ASSERT_EQ(PELMOR_Trigger_Set(1, PELMOR_TRIGGER_SIGNAL_UPPER, 4095, 0, 100000), kSuccess);
  ASSERT_EQ(PELMOR_Ad_Start(1, PELMOR_CH1, 0, 100000), kSuccess);
  EXPECT_EQ(state(1), PELMOR_STATE_ARMED);
  sim_->control("unplug 1");
  waitForRegistrations(1);
  drainChecked(
      1, INT64_MAX,
      [](std::int64_t i, std::int16_t ch1, std::int16_t) {
        return ch1 == counterCh1(i) ? "" : "out of sequence";
      },
      /*stop=*/false);
  // The slot still reports its ended recording after the unit has gone, while Stop needs the unit.
  EXPECT_EQ(state(1), PELMOR_STATE_ENDED);
  EXPECT_EQ(PELMOR_Ad_Stop(1), kNoDevice);
}

TEST_F(Faults, UnloadDuringARecordingReturns) {
  startCounting();
  PELMOR_Unload();
  EXPECT_EQ(PELMOR_Chk(1), kNotLoaded);
}

}  // namespace
}  // namespace pelmor::testing
