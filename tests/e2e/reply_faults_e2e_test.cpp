// A unit that sends a reply too many, loses one, or answers late: no call ever reports a wrong
// value as success, the glitch costs the exchange it hits at most, and a recording never holds
// a sample the unit did not send.
#include <chrono>
#include <string>
#include <vector>

#include "device_table.h"
#include "sim_library_fixture.h"

namespace pelmor::testing {
namespace {

using Clock = std::chrono::steady_clock;

// DC on both inputs: each channel's every code is known, and CH1's differs from CH2's.
constexpr std::uint16_t kCh1Code = 3072;  // +1.25 V
constexpr std::uint16_t kCh2Code = 1024;  // -1.25 V

RecordingEnd endOf(std::int16_t id) {
  return library().table[static_cast<std::size_t>(id)].buffer->GetEnd();
}

class ReplyFaults : public SimLibrary {
 protected:
  void SetUp() override {
    // A lost reply costs the transfer time-out: keep it short here.
    setTransferTimeoutMsForTesting(400);
    startWith({"--unit", "1:dc,v=1.25:dc,v=-1.25"}, 1);
  }

  // Drains `id` until `enough` samples came or the recording ended, every CH1 sample checked
  // against the DC code; then stops it (any result: the stop may meet the glitch) and drains the
  // rest. Returns the samples drained.
  std::int64_t drainDc(std::int64_t enough) {
    std::vector<std::int16_t> ch1(PELMOR_RING_SIZE), ch2(PELMOR_RING_SIZE);
    std::int64_t drained = 0;
    int wrong = 0;
    auto take = [&] {
      std::int32_t count = PELMOR_RING_SIZE;
      EXPECT_EQ(PELMOR_Get_Data(1, ch1.data(), ch2.data(), &count), kSuccess);
      for (std::int32_t i = 0; i < count; ++i, ++drained) {
        if (ch1[i] != kCh1Code && ++wrong <= 3) {
          ADD_FAILURE() << "sample " << drained << " is " << ch1[i];
        }
      }
      return count;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (drained < enough && state(1) != PELMOR_STATE_ENDED && Clock::now() < deadline) {
      if (take() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    (void)PELMOR_Ad_Stop(1);
    take();
    return drained;
  }

  // Sends the faulted letter once, in the call a client makes for it; whatever it answers, a
  // value it reports with 0 must be right.
  void provoke(char letter) {
    switch (letter) {
      case 'A': {
        std::uint16_t code = 0;
        if (PELMOR_Ad_Single(1, 0, &code) == kSuccess) {
          EXPECT_EQ(code, kCh1Code);
        }
        break;
      }
      case 'F':
        (void)PELMOR_ExtTimer_Set(1, 1000000);
        break;
      case 'G':
        (void)PELMOR_DIO_Dir(1, 1, 0);
        break;
      case 'H':
        (void)PELMOR_DIO_Out(1, 1, 0);
        break;
      case 'I': {
        std::uint8_t modes[2] = {9, 9};
        if (PELMOR_DIO_Status(1, modes) == kSuccess) {
          EXPECT_LE(modes[0], 2);
          EXPECT_LE(modes[1], 3);
        }
        break;
      }
      default:  // B, C, D, E, J: a recording
        ASSERT_EQ(PELMOR_Trigger_Set(1, PELMOR_TRIGGER_SOFT, 0, 0, 0), kSuccess);
        if (PELMOR_Ad_Start(1, PELMOR_CH1, 0, 1000000) == kSuccess) {
          ASSERT_EQ(PELMOR_SoftTrigger(1), kSuccess);
          drainDc(20);
        } else {
          (void)PELMOR_Ad_Stop(1);
        }
        break;
    }
  }

  // Every call a client makes, each value checked. A reply left over from the glitch may still
  // cost the first exchange (9); from then on every call answers 0.
  void everythingRight() {
    std::uint8_t modes[2] = {9, 9};
    const std::int16_t first = PELMOR_DIO_Status(1, modes);
    if (first == kSuccess) {
      EXPECT_LE(modes[0], 2);
      EXPECT_LE(modes[1], 3);
    } else {
      EXPECT_EQ(first, kUsbError);
    }
    std::uint16_t code = 0;
    ASSERT_EQ(PELMOR_Ad_Single(1, 0, &code), kSuccess);
    EXPECT_EQ(code, kCh1Code);
    ASSERT_EQ(PELMOR_Ad_Single(1, 1, &code), kSuccess);
    EXPECT_EQ(code, kCh2Code);
    ASSERT_EQ(PELMOR_DIO_Out(1, 0, 1), kSuccess);
    ASSERT_EQ(PELMOR_DIO_Dir(1, 0, 1), kSuccess);
    ASSERT_EQ(PELMOR_DIO_Status(1, modes), kSuccess);
    EXPECT_EQ(modes[0], 2) << "D0 drives high";
    std::uint8_t levels = 0;
    ASSERT_EQ(PELMOR_DIO_In(1, &levels), kSuccess);
    EXPECT_EQ(levels & 1, 1);
    ASSERT_EQ(PELMOR_DIO_Dir(1, 0, 0), kSuccess);
    ASSERT_EQ(PELMOR_DIO_Status(1, modes), kSuccess);
    EXPECT_EQ(modes[0], 0) << "D0 is an input again";
    ASSERT_EQ(PELMOR_ExtTimer_Set(1, 1000000), kSuccess);
    ASSERT_EQ(PELMOR_DIO_Status(1, modes), kSuccess);
    EXPECT_EQ(modes[1], 3) << "D1 is the clock output";

    ASSERT_EQ(PELMOR_Trigger_Set(1, PELMOR_TRIGGER_SOFT, 0, 0, 0), kSuccess);
    ASSERT_EQ(PELMOR_Ad_Start(1, PELMOR_CH1, 0, 1000000), kSuccess);
    ASSERT_EQ(PELMOR_SoftTrigger(1), kSuccess);
    EXPECT_GE(drainDc(20), 20) << "the recording runs until stopped";
  }
};

struct ReplyFault {
  const char* name;
  const char* kind;
};

// Each kind of glitch on each command a client's calls send (Z goes only at attach).
TEST_F(ReplyFaults, AGlitchOnAnyCommandNeverGivesAWrongValueAndTheNextCallsAreRight) {
  const ReplyFault faults[] = {
      {"one stray byte", "stray-bytes 1"},    {"two stray bytes", "stray-bytes 2"},
      {"three stray bytes", "stray-bytes 3"}, {"a lost reply", "no-reply"},
      {"a reply cut short", "short-reply"},
  };
  for (const ReplyFault& fault : faults) {
    for (const char letter : std::string("ABCDEFGHIJ")) {
      SCOPED_TRACE(std::string(fault.name) + " on " + letter);
      sim_->control(std::string("fault 1 ") + fault.kind + " on " + letter);
      provoke(letter);
      EXPECT_NE(sim_->control("list").find("faults=0"), std::string::npos) << "the fault hit";
      everythingRight();
    }
  }
}

// A reply left waiting meets a call whose own reply carries nothing the library can check: a
// conversion (any 2 bytes are a code) or the start (any byte answers E and B).
struct UncheckableNext {
  const char* name;
  const char* fault;
  char provoked;
  bool convertNext;  // else start a recording next
};

TEST_F(ReplyFaults, AReplyLeftWaitingNeverPassesForAConversionOrAStart) {
  const UncheckableNext cases[] = {
      {"two stray bytes after I, then a conversion", "stray-bytes 2 on I", 'I', true},
      {"two stray bytes after G, then a conversion", "stray-bytes 2 on G", 'G', true},
      {"two stray bytes after A, then a conversion", "stray-bytes 2 on A", 'A', true},
      {"a stray byte after the stop, then a start", "stray-bytes 1 on J", 'J', false},
      {"a stray byte after H, then a start", "stray-bytes 1 on H", 'H', false},
      {"a lost reply to F, then a start", "no-reply on F", 'F', false},
  };
  for (const UncheckableNext& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->control(std::string("fault 1 ") + c.fault);
    provoke(c.provoked);
    if (c.convertNext) {
      for (int round = 0; round < 3; ++round) {
        std::uint16_t code = 0;
        ASSERT_EQ(PELMOR_Ad_Single(1, 0, &code), kSuccess);
        EXPECT_EQ(code, kCh1Code);
        ASSERT_EQ(PELMOR_Ad_Single(1, 1, &code), kSuccess);
        EXPECT_EQ(code, kCh2Code) << "CH2's code, not CH1's";
      }
    } else {
      ASSERT_EQ(PELMOR_Trigger_Set(1, PELMOR_TRIGGER_SOFT, 0, 0, 0), kSuccess);
      ASSERT_EQ(PELMOR_Ad_Start(1, PELMOR_CH1, 0, 1000000), kSuccess);
      ASSERT_EQ(PELMOR_SoftTrigger(1), kSuccess);
      EXPECT_GE(drainDc(20), 20) << "a start answered 0 records";
    }
    everythingRight();
  }
}

TEST_F(ReplyFaults, AStopWhoseAnswerIsLostReturnsWithinItsSecondAndTheUnitStartsAgain) {
  setTransferTimeoutMsForTesting(usbkit::kTransferTimeoutMs);
  ASSERT_EQ(PELMOR_Trigger_Set(1, PELMOR_TRIGGER_SOFT, 0, 0, 0), kSuccess);
  ASSERT_EQ(PELMOR_Ad_Start(1, PELMOR_CH1, 0, 1000000), kSuccess);
  sim_->control("fault 1 no-reply on J");
  const auto stopping = Clock::now();
  EXPECT_EQ(PELMOR_Ad_Stop(1), kUsbError) << "the unit did not answer";
  EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(5));
  EXPECT_EQ(state(1), PELMOR_STATE_ENDED) << "the recording ends either way";
  EXPECT_EQ(endOf(1).cause, EndCause::StoppedByClient);

  const auto starting = Clock::now();
  ASSERT_EQ(PELMOR_Trigger_Set(1, PELMOR_TRIGGER_SOFT, 0, 0, 0), kSuccess);
  ASSERT_EQ(PELMOR_Ad_Start(1, PELMOR_CH1, 0, 1000000), kSuccess);
  EXPECT_LT(Clock::now() - starting, std::chrono::seconds(5));
  ASSERT_EQ(PELMOR_SoftTrigger(1), kSuccess);
  EXPECT_GE(drainDc(50), 50);
}

struct LostPoll {
  const char* name;
  char command;
  const char* fault;
  ExchangeFailure how;
};

TEST_F(ReplyFaults, ALostPollOrFetchEndsTheRecordingSoonAndKeepsWhy) {
  setTransferTimeoutMsForTesting(usbkit::kTransferTimeoutMs);
  const LostPoll cases[] = {
      {"C unanswered", 'C', "no-reply on C", ExchangeFailure::TimedOut},
      {"D unanswered", 'D', "no-reply on D", ExchangeFailure::TimedOut},
      {"D cut short", 'D', "short-reply on D", ExchangeFailure::WrongLength},
  };
  for (const LostPoll& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(PELMOR_Trigger_Set(1, PELMOR_TRIGGER_SOFT, 0, 0, 0), kSuccess);
    ASSERT_EQ(PELMOR_Ad_Start(1, PELMOR_CH1, 0, 1000000), kSuccess);
    ASSERT_EQ(PELMOR_SoftTrigger(1), kSuccess);
    sim_->control(std::string("fault 1 ") + c.fault);
    const auto lost = Clock::now();
    while (state(1) != PELMOR_STATE_ENDED && Clock::now() - lost < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a client's status pace
    }
    EXPECT_LT(Clock::now() - lost, std::chrono::seconds(5)) << "not a whole transfer time-out";
    EXPECT_EQ(endOf(1), (RecordingEnd{EndCause::ExchangeFailed, c.command, c.how}));
    EXPECT_EQ(PELMOR_Ad_Stop(1), kSuccess);
    EXPECT_EQ(endOf(1).cause, EndCause::ExchangeFailed) << "the stop does not hide why";
  }
}

// The default counter signal: a wrong, lost or repeated sample shows at its index.
class StrayWords : public SimLibrary {
 protected:
  void SetUp() override {
    setTransferTimeoutMsForTesting(400);
    startWith({"--unit", "1"}, 1);
  }
};

TEST_F(StrayWords, AOneChannelRecordingNeverHoldsAStrayWord) {
  const char* faults[] = {"stray-bytes 2 on C", "stray-bytes 20 on C", "stray-bytes 200 on C",
                          "stray-bytes 2 on D", "stray-bytes 20 on D", "stray-bytes 3 on D"};
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    ASSERT_EQ(PELMOR_Trigger_Set(1, PELMOR_TRIGGER_SOFT, 0, 0, 0), kSuccess);
    ASSERT_EQ(PELMOR_Ad_Start(1, PELMOR_CH1, 0, 1000000), kSuccess);
    ASSERT_EQ(PELMOR_SoftTrigger(1), kSuccess);
    // Samples first, so that the fault meets a recording under way.
    std::uint8_t s = 0;
    std::int32_t ready = 0;
    while (PELMOR_Get_Status(1, &s, &ready) == kSuccess && ready < 50 && s != PELMOR_STATE_ENDED) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a client's status pace
    }
    sim_->control(std::string("fault 1 ") + fault);
    // Sample by sample: the counter from the sample the soft trigger fell on (the samples polled
    // before it are history that this recording keeps none of), nothing else, however the
    // recording ends. The fault comes only after 50 samples, so the first one is the unit's.
    std::int64_t first = -1;
    const std::int64_t drained = drainChecked(
        1, 400,
        [&](std::int64_t i, std::int16_t ch1, std::int16_t) {
          if (first < 0) first = ch1;
          return ch1 == counterCh1(first + i) ? "" : "not the unit's sample";
        },
        /*stop=*/true);
    EXPECT_GE(drained, 50) << "what was stored before the fault";
    const RecordingEnd end = endOf(1);
    EXPECT_TRUE(end.cause == EndCause::StoppedByClient || end.cause == EndCause::ExchangeFailed)
        << static_cast<int>(end.cause);
    EXPECT_NE(sim_->control("list").find("faults=0"), std::string::npos) << "the fault hit";
  }
}

}  // namespace
}  // namespace pelmor::testing
