// The buffer's record and states: a new buffer, Reset, MarkEnded, the Broken buffer, the
// argument checks of SetTrigger and Arm, and an Arm whose rings cannot be had.
#include <gtest/gtest.h>

#include <cstddef>

#include "armed_buffer.h"
#include "capture_buffer.h"
#include "capture_buffer_access.h"
#include "case_name.h"
#include "sample_stream.h"

namespace pelmor {

namespace testing {
namespace {

TEST(CaptureBufferTest, NewBufferIsIdleAndEmpty) {
  CaptureBuffer buffer;
  EXPECT_EQ(buffer.GetState(), CaptureState::Idle);
  EXPECT_EQ(buffer.GetAvailable(), 0);
  EXPECT_EQ(buffer.GetTriggerType(), 0);
  EXPECT_EQ(buffer.GetChannelMode(), 0);
  // drain() passes its capacity in through the count, so the 0 shows that Drain overwrote the 16
  // it was given rather than leaving it alone.
  EXPECT_EQ(drain(buffer, 16).count, 0);
  EXPECT_EQ(decode(buffer, SampleStream().sample(1)), kNotStarted);
}

TEST(CaptureBufferTest, UnsetTriggerRecordsSoftWithoutHistory) {
  // Never given settings: type 0, no pre-trigger samples. Only the soft request fires, and the
  // trigger sample is the first handed out.
  CaptureBuffer buffer;
  buffer.Reset();
  ASSERT_EQ(buffer.Arm(kChannel1Only, 0, 8), kSuccess);
  // Neither the highest nor the lowest code fires type 0. With no history to keep, these three
  // samples are dropped for good: the drain below starts at 7, the first sample decoded after the
  // request.
  ASSERT_EQ(decode(buffer, SampleStream().samples({4095, 0, 2048})), kSuccess);
  EXPECT_EQ(buffer.GetState(), CaptureState::Armed);
  buffer.RequestSoftTrigger();
  ASSERT_EQ(decode(buffer, SampleStream().samples({7, 8})), kSuccess);
  EXPECT_EQ(buffer.GetState(), CaptureState::Triggered);
  EXPECT_EQ(drain(buffer, 8).written1(), (std::vector<std::uint16_t>{7, 8}));
}

// Covers three starting states: a buffer that never recorded, one that is armed without data, and
// a broken one, whose state must survive the call.
TEST(CaptureBufferTest, MarkEndedEndsEveryStateButBroken) {
  CaptureBuffer idle;
  idle.MarkEnded();
  EXPECT_EQ(idle.GetState(), CaptureState::Ended);

  auto armed = armedBuffer({});
  armed->MarkEnded();
  EXPECT_EQ(armed->GetState(), CaptureState::Ended);

  auto broken = CaptureBuffer::makeBroken();
  broken->MarkEnded();
  EXPECT_EQ(broken->GetState(), CaptureState::Broken);
}

TEST(CaptureBufferTest, ResetKeepsSettingsAndDropsRecording) {
  // Signal Up, level 100, hysteresis 10, 5 samples before the trigger, CH2 examined.
  auto buffer = armedBuffer({.triggerType = 4,
                             .level = 100,
                             .hysteresis = 10,
                             .preTriggerCount = 5,
                             .channelMode = kBothChannels,
                             .triggerChannel = 1,
                             .ringSize = 32});
  // The request is what fires this first recording. CH2 of the numbered pairs 0 to 9 is 0
  // throughout, so the signal condition is never met; pairs 0 to 4 fill the history and pair 5
  // becomes the trigger.
  buffer->RequestSoftTrigger();
  ASSERT_EQ(decode(*buffer, SampleStream().numberedPairs(0, 10)), kSuccess);
  ASSERT_EQ(buffer->GetState(), CaptureState::Triggered);
  // Made when the recording has already triggered, so no sample uses it up. It is still pending
  // when Reset runs, which is what the last part of this test depends on.
  buffer->RequestSoftTrigger();

  buffer->Reset();
  EXPECT_EQ(buffer->GetState(), CaptureState::Idle);
  EXPECT_EQ(buffer->GetAvailable(), 0);
  EXPECT_EQ(drain(*buffer, 32).count, 0);  // rings and positions gone
  EXPECT_EQ(buffer->GetTriggerType(), 4);
  EXPECT_EQ(buffer->GetChannelMode(), kBothChannels);
  EXPECT_EQ(decode(*buffer, SampleStream().pair(1, 2)), kNotStarted);

  // The kept pre-trigger count still bounds the ring, the kept type still demands a recorded
  // trigger channel.
  EXPECT_EQ(buffer->Arm(kBothChannels, 1, 5), kParameterError);
  // The ring of 32 is large enough for the history of 5, so the refusal can come only from
  // examining CH2 while recording CH1 alone.
  EXPECT_EQ(buffer->Arm(kChannel1Only, 1, 32), kParameterError);
  ASSERT_EQ(buffer->Arm(kBothChannels, 1, 32), kSuccess);

  // The soft request went with the reset; level and hysteresis stayed: CH2 must first reach
  // 90 or below, then the first CH2 code above 100 fires.
  SampleStream stream;
  for (std::uint16_t i = 0; i < 5; ++i) stream.pair(0, 3000);  // not evaluated yet
  // The arming threshold is 100 - 10 = 90. 200 and 91 do not reach it, so the first 101 does not
  // fire; 90 arms the detector, 100 is not above the level, and the last 101 fires. CH1 goes from
  // 0 to 4000 at the third pair, so a detector that looked at CH1 would fire there.
  stream.pair(0, 200).pair(0, 91).pair(4000, 101).pair(0, 90).pair(4000, 100).pair(1, 101);
  ASSERT_EQ(decode(*buffer, stream), kSuccess);
  EXPECT_EQ(buffer->GetState(), CaptureState::Triggered);
  // Of the 11 pairs, the trigger is the last and five before it are history, which makes 6. Had
  // the old soft request survived, the pair with 200 would have fired and all 11 pairs would come
  // out.
  const DrainedPairs out = drain(*buffer, 32);
  ASSERT_EQ(out.count, 6);
  EXPECT_EQ(out.written2(), (std::vector<std::uint16_t>{200, 91, 101, 90, 100, 101}));
  // Two pairs carry 101 on CH2. The CH1 code 1 tells the second from the first, which has 4000
  // there.
  EXPECT_EQ(out.ch1[5], 1);
}

TEST(CaptureBufferTest, SoftRequestBeforeResetIsForgotten) {
  CaptureBuffer buffer;
  // The request reaches a buffer that is not armed yet. No history is set, so if Reset kept it,
  // the first sample decoded below would fire.
  buffer.RequestSoftTrigger();
  buffer.Reset();
  ASSERT_EQ(buffer.Arm(kChannel1Only, 0, 8), kSuccess);
  ASSERT_EQ(decode(buffer, SampleStream().samples({1, 2, 3})), kSuccess);
  EXPECT_EQ(buffer.GetState(), CaptureState::Armed);
}

TEST(CaptureBufferTest, BrokenBufferTakesPartInNothing) {
  auto buffer = CaptureBuffer::makeBroken();
  EXPECT_EQ(buffer->GetState(), CaptureState::Broken);
  // These settings, and the Arm arguments on the next line, would be accepted by a working buffer,
  // so the error comes from the state and not from an argument check.
  EXPECT_EQ(buffer->SetTrigger(0, 0, 0, 6), kInternalError);
  EXPECT_EQ(buffer->Arm(kChannel1Only, 0, 8), kInternalError);
  const SampleStream stream = SampleStream().samples({1, 2, 3});
  // A broken buffer answers differently from an idle one, for which Decode gives kNotStarted.
  EXPECT_EQ(decode(*buffer, stream), kInternalError);
  const DrainedPairs out = drain(*buffer, 4);
  EXPECT_EQ(out.count, 0);
  // The count must be set to 0 and the output arrays left as they were: all four entries still
  // hold the filler that drain() put there.
  EXPECT_EQ(out.ch1, std::vector<std::uint16_t>(4, kUntouched));
  // Neither call reports a result, so their lack of effect shows in the state alone. In
  // particular, Reset does not bring a broken buffer back to Idle.
  buffer->RequestSoftTrigger();
  buffer->Reset();
  EXPECT_EQ(buffer->GetState(), CaptureState::Broken);
  buffer->MarkEnded();
  EXPECT_EQ(buffer->GetState(), CaptureState::Broken);
  EXPECT_EQ(buffer->GetAvailable(), 0);
  EXPECT_EQ(buffer->GetTriggerType(), 0);  // the refused settings were not kept
}

TEST(CaptureBufferTest, ArmWithoutResetStartsAnEmptyRecording) {
  // The positions of an earlier, larger ring must not carry over into the new one, and the
  // ring of a channel no longer recorded must go.
  auto buffer = armedBuffer({.channelMode = kBothChannels, .ringSize = 16});
  // Eleven pairs go into the ring of 16 and are never drained. A position carried over from them
  // would lie outside the next ring, which has 4 entries.
  buffer->RequestSoftTrigger();
  ASSERT_EQ(decode(*buffer, SampleStream().numberedPairs(0, 11)), kSuccess);
  buffer->MarkEnded();
  // Arm is accepted straight from Ended. It has to clear the old positions itself, since no Reset
  // comes between the two recordings.
  ASSERT_EQ(buffer->Arm(kChannel1Only, 0, 4), kSuccess);
  EXPECT_EQ(buffer->GetAvailable(), 0);
  // Four samples fill the ring of 4 to its last entry, and the drain below must return each of
  // them although it has room for 8.
  ASSERT_EQ(decode(*buffer, SampleStream().samples({1, 2, 3, 4})), kSuccess);
  buffer->MarkEnded();
  const DrainedPairs out = drain(*buffer, 8);
  EXPECT_EQ(out.written1(), (std::vector<std::uint16_t>{1, 2, 3, 4}));
  // For a channel that is not recorded, Drain writes 0 for each pair it counts. Codes from the
  // earlier CH2 ring, or the filler, would show up here.
  EXPECT_EQ(out.written2(), (std::vector<std::uint16_t>{0, 0, 0, 0}));
}

// The numeric fields stand in the order of SetTrigger's parameters. Hysteresis comes before level
// and both have the same type, so swapping them in a row compiles without complaint.
struct SetTriggerCase {
  const char* name;
  std::int32_t preTriggerCount;
  std::uint16_t hysteresis;
  std::uint16_t level;
  TriggerType type;
  ResultCode expected;
};

class SetTriggerCheckTest : public ::testing::TestWithParam<SetTriggerCase> {};

// Each case starts from known settings of type 1. No row of the table uses type 1, so reading it
// back after a refusal proves that the old settings are still in force.
TEST_P(SetTriggerCheckTest, AcceptsOnlySettingsWithinLimits) {
  const SetTriggerCase& c = GetParam();
  CaptureBuffer buffer;
  ASSERT_EQ(buffer.SetTrigger(2, 0, 0, 1), kSuccess);  // earlier settings: type 1, 2 samples
  EXPECT_EQ(buffer.SetTrigger(c.preTriggerCount, c.hysteresis, c.level, c.type), c.expected);
  if (c.expected == kSuccess) {
    EXPECT_EQ(buffer.GetTriggerType(), c.type);
  } else {
    // Refused: the earlier settings stay (type 1 and a history of 2 need a ring above 2).
    EXPECT_EQ(buffer.GetTriggerType(), 1);
    // The type can be read back but the pre-trigger count cannot, so it is probed through Arm: a
    // ring of 2 has no room beyond a history of 2, and 3 is the smallest that has.
    EXPECT_EQ(buffer.Arm(kChannel1Only, 0, 2), kParameterError);
    EXPECT_EQ(buffer.Arm(kChannel1Only, 0, 3), kSuccess);
  }
}

// The rows give the limits by type. Type 4 needs a level of at least the hysteresis, since 40 - 41
// would put its arming threshold below code 0; type 5 needs level plus hysteresis within 4095, so
// 4054 + 41 passes and 4055 + 41 does not. Both cap the hysteresis at 41. Types 6 and 7 take
// levels up to 4095, types 8 and 9 up to 2048. Types 0, 3 and 200 accept any level and hysteresis
// here, and the pre-trigger count must lie between 0 and kMaxPreTriggerCount.
INSTANTIATE_TEST_SUITE_P(
    Limits, SetTriggerCheckTest,
    ::testing::Values(
        SetTriggerCase{"SignalUpLevelBelowHysteresis", 0, 41, 40, 4, kParameterError},
        SetTriggerCase{"SignalUpLevelEqualsHysteresis", 0, 41, 41, 4, kSuccess},
        SetTriggerCase{"SignalUpHysteresisAbove41", 0, 42, 2000, 4, kParameterError},
        SetTriggerCase{"SignalUpLevelAbove4095", 0, 0, 4096, 4, kParameterError},
        SetTriggerCase{"SignalUpTopLevel", 0, 41, 4095, 4, kSuccess},
        SetTriggerCase{"SignalDownLevelPlusHysteresis4095", 0, 41, 4054, 5, kSuccess},
        SetTriggerCase{"SignalDownLevelPlusHysteresis4096", 0, 41, 4055, 5, kParameterError},
        SetTriggerCase{"SignalDownHysteresisAbove41", 0, 42, 0, 5, kParameterError},
        SetTriggerCase{"SignalDownLevelAbove4095", 0, 0, 4096, 5, kParameterError},
        SetTriggerCase{"UpperLevel4095", 0, 9999, 4095, 6, kSuccess},
        SetTriggerCase{"UpperLevel4096", 0, 0, 4096, 6, kParameterError},
        SetTriggerCase{"DownerLevel4096", 0, 0, 4096, 7, kParameterError},
        SetTriggerCase{"DownerLevelAsUnsignedMinus1", 0, 0, 0xFFFF, 7, kParameterError},
        SetTriggerCase{"InsideLevel2048", 0, 0, 2048, 8, kSuccess},
        SetTriggerCase{"InsideLevel2049", 0, 0, 2049, 8, kParameterError},
        SetTriggerCase{"OutsideLevel2048", 0, 0, 2048, 9, kSuccess},
        SetTriggerCase{"OutsideLevel2049", 0, 0, 2049, 9, kParameterError},
        SetTriggerCase{"SoftIgnoresLevelAndHysteresis", 0, 0xFFFF, 0xFFFF, 0, kSuccess},
        SetTriggerCase{"ExternalIgnoresLevel", 0, 0xFFFF, 0xFFFF, 3, kSuccess},
        SetTriggerCase{"TypeAbove9Unchecked", 0, 0xFFFF, 0xFFFF, 200, kSuccess},
        SetTriggerCase{"PreTriggerLargest", kMaxPreTriggerCount, 0, 0, 0, kSuccess},
        SetTriggerCase{"PreTriggerAboveLargest", kMaxPreTriggerCount + 1, 0, 0, 0, kParameterError},
        SetTriggerCase{"PreTriggerNegative", -1, 0, 0, 0, kParameterError},
        SetTriggerCase{"PreTriggerCheckedBeforeLevel", -1, 0, 5000, 6, kParameterError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureBufferTest, SetTriggerRefusedWhileRecordingRuns) {
  auto buffer = armedBuffer({.triggerType = 6, .level = 100});
  // The state is checked before the arguments: even bad settings answer busy.
  EXPECT_EQ(buffer->SetTrigger(0, 0, 200, 6), kBusy);
  EXPECT_EQ(buffer->SetTrigger(-1, 0, 9999, 6), kBusy);
  // 150 reaches the armed level of 100 but not the refused 200, so firing here also shows that the
  // refused call left the level alone.
  ASSERT_EQ(decode(*buffer, SampleStream().sample(150)), kSuccess);
  ASSERT_EQ(buffer->GetState(), CaptureState::Triggered);
  EXPECT_EQ(buffer->SetTrigger(0, 0, 200, 6), kBusy);
  buffer->MarkEnded();
  // Ended accepts new settings without a Reset. Type 7 differs from the armed type 6, so the
  // change can be seen.
  EXPECT_EQ(buffer->SetTrigger(0, 0, 200, 7), kSuccess);
  EXPECT_EQ(buffer->GetTriggerType(), 7);
}

struct ArmCase {
  const char* name;
  TriggerType type;
  std::int32_t preTriggerCount;
  ChannelMode mode;
  // 0 examines CH1 and 1 examines CH2. Other values matter only to signal types, which refuse
  // them.
  std::uint8_t triggerChannel;
  std::int32_t ringSize;
  ResultCode expected;
};

class ArmCheckTest : public ::testing::TestWithParam<ArmCase> {};

TEST_P(ArmCheckTest, ArmsOnlyAValidRecording) {
  const ArmCase& c = GetParam();
  CaptureBuffer buffer;
  // Level 0 and hysteresis 0 pass the checks for each type in the table, so a refusal later on
  // belongs to Arm.
  ASSERT_EQ(buffer.SetTrigger(c.preTriggerCount, 0, 0, c.type), kSuccess);
  buffer.Reset();
  EXPECT_EQ(buffer.Arm(c.mode, c.triggerChannel, c.ringSize), c.expected);
  // A refused Arm must leave the buffer Idle, not partly armed.
  EXPECT_EQ(buffer.GetState(), c.expected == kSuccess ? CaptureState::Armed : CaptureState::Idle);
  if (c.expected == kSuccess) {
    EXPECT_EQ(buffer.GetChannelMode(), c.mode);
  }
}

// Mode 3 is refused. Signal types, and type 10 with them, need a trigger channel that is recorded,
// while types 0 and 2 accept even 255 or 7. The ring must hold between 1 and kRingSize entries and
// be larger than the history: with 16 pre-trigger samples, 16 is refused and 17 is accepted, which
// leaves room for the trigger sample.
INSTANTIATE_TEST_SUITE_P(
    Limits, ArmCheckTest,
    ::testing::Values(
        ArmCase{"ModeAbove2", 0, 0, 3, 0, 8, kParameterError},
        ArmCase{"ModeAbove2BeforeRingSize", 0, 0, 3, 0, 0, kParameterError},
        ArmCase{"SignalOnCh1OnlyExaminesCh2", 6, 0, kChannel1Only, 1, 8, kParameterError},
        ArmCase{"SignalOnCh1OnlyExaminesCh1", 6, 0, kChannel1Only, 0, 8, kSuccess},
        ArmCase{"SignalOnCh2OnlyExaminesCh1", 4, 0, kChannel2Only, 0, 8, kParameterError},
        ArmCase{"SignalOnCh2OnlyExaminesCh2", 4, 0, kChannel2Only, 1, 8, kSuccess},
        ArmCase{"SignalOnBothExaminesCh2", 9, 0, kBothChannels, 1, 8, kSuccess},
        ArmCase{"SignalOnBothExaminesChannel2", 9, 0, kBothChannels, 2, 8, kParameterError},
        ArmCase{"TypeAbove9CountsAsSignal", 10, 0, kChannel2Only, 0, 8, kParameterError},
        ArmCase{"ExternalAnyChannel", 2, 0, kChannel1Only, 7, 8, kSuccess},
        ArmCase{"SoftAnyChannel", 0, 0, kBothChannels, 255, 8, kSuccess},
        ArmCase{"RingSizeZero", 0, 0, kChannel1Only, 0, 0, kParameterError},
        ArmCase{"RingSizeNegative", 0, 0, kChannel1Only, 0, -1, kParameterError},
        ArmCase{"RingSizeOne", 0, 0, kChannel1Only, 0, 1, kSuccess},
        ArmCase{"RingSizeLargest", 0, 0, kBothChannels, 0, kRingSize, kSuccess},
        ArmCase{"RingSizeAboveLargest", 0, 0, kChannel1Only, 0, kRingSize + 1, kParameterError},
        ArmCase{"RingSizeEqualsPreTrigger", 0, 16, kChannel1Only, 0, 16, kParameterError},
        ArmCase{"RingSizeAbovePreTrigger", 0, 16, kChannel1Only, 0, 17, kSuccess}),
    [](const auto& info) { return std::string(info.param.name); });

// Makes ring allocations fail from the given one on (1 = the first), counting the attempts.
class FailingRingAllocation {
 public:
  // The counters are set before the swap, so the first allocation already sees the right limit.
  // They are static because allocate() has no object to read from; two instances alive at once
  // would therefore share and overwrite them.
  explicit FailingRingAllocation(int firstFailing) {
    firstFailing_ = firstFailing;
    attempts_ = 0;
    previous_ = CaptureBufferTestAccess::exchangeAllocator(&allocate);
  }
  // Restores the allocator at the end of the scope, so a failure set up by one case cannot reach
  // the next.
  ~FailingRingAllocation() { CaptureBufferTestAccess::exchangeAllocator(previous_); }
  // A copy would put the previous allocator back a second time, at the end of its own lifetime.
  FailingRingAllocation(const FailingRingAllocation&) = delete;
  FailingRingAllocation& operator=(const FailingRingAllocation&) = delete;

  static int attempts() { return attempts_; }

 private:
  // Reports failure as a null pointer, not as an exception. Memory it does hand out comes from
  // new[] and has to be released with delete[].
  static std::uint16_t* allocate(std::size_t entries) {
    ++attempts_;
    // The attempt is counted before the comparison, so numbering starts at 1. With firstFailing_ =
    // 2, the first call gets memory and the second and later ones get null.
    if (attempts_ >= firstFailing_) return nullptr;
    return new std::uint16_t[entries];
  }

  static inline int firstFailing_ = 0;
  static inline int attempts_ = 0;
  CaptureBufferTestAccess::Allocator previous_;
};

struct AllocationFailureCase {
  const char* name;
  ChannelMode mode;
  int firstFailing;
  // Shows that Arm stops at the first failure: when the first of two rings fails, the second is
  // not asked for.
  int expectedAttempts;
};

class ArmAllocationTest : public ::testing::TestWithParam<AllocationFailureCase> {};

TEST_P(ArmAllocationTest, FailedAllocationLeavesBufferIdle) {
  const AllocationFailureCase& c = GetParam();
  CaptureBuffer buffer;
  buffer.Reset();
  {
    // The inner block limits the failure to this one Arm. The Arm further down runs with the
    // normal allocator again and must succeed on the same buffer.
    FailingRingAllocation failing(c.firstFailing);
    EXPECT_EQ(buffer.Arm(c.mode, 0, 1024), kInternalError);
    EXPECT_EQ(FailingRingAllocation::attempts(), c.expectedAttempts);
  }
  // A ring that was had before the failure was given back (the leak check of the address
  // sanitizer build sees it otherwise); nothing records.
  EXPECT_EQ(buffer.GetState(), CaptureState::Idle);
  EXPECT_EQ(decode(buffer, SampleStream().pair(1, 2)), kNotStarted);
  EXPECT_EQ(drain(buffer, 4).count, 0);

  ASSERT_EQ(buffer.Arm(c.mode, 0, 1024), kSuccess);
  buffer.RequestSoftTrigger();
  ASSERT_EQ(decode(buffer, SampleStream().pair(1, 2)), kSuccess);
  buffer.MarkEnded();
  // The pair is two words on the wire. Recording both channels makes one pair of them; recording a
  // single channel takes each word as a sample of its own, which gives 2.
  EXPECT_EQ(drain(buffer, 4).count, c.mode == kBothChannels ? 1 : 2);
}

// The last row is the one where a ring has already been obtained when the failure comes, so that
// Arm has something to give back.
INSTANTIATE_TEST_SUITE_P(
    Rings, ArmAllocationTest,
    ::testing::Values(AllocationFailureCase{"Ch1Only", kChannel1Only, 1, 1},
                      AllocationFailureCase{"Ch2Only", kChannel2Only, 1, 1},
                      AllocationFailureCase{"BothFirstRing", kBothChannels, 1, 1},
                      AllocationFailureCase{"BothSecondRing", kBothChannels, 2, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArmWithRingsTest, RingsAllocatedAheadArmLikeArmAndRingsOfAnotherModeAreRefused) {
  CaptureBuffer buffer;
  CaptureBuffer::Rings oneChannel;
  ASSERT_TRUE(CaptureBuffer::AllocateRings(kChannel1Only, 1024, oneChannel));
  // The rings are moved in even though the call is refused, so the test allocates a fresh set
  // below instead of using this object again. The sizes agree; only the missing second ring makes
  // the call fail.
  EXPECT_EQ(buffer.Arm(kBothChannels, 0, 1024, std::move(oneChannel)), kInternalError);
  EXPECT_EQ(buffer.GetState(), CaptureState::Idle);

  CaptureBuffer::Rings both;
  ASSERT_TRUE(CaptureBuffer::AllocateRings(kBothChannels, 1024, both));
  // The refusal above left the buffer usable: the same object arms with matching rings, then
  // triggers, ends and drains as it does after the plain Arm.
  ASSERT_EQ(buffer.Arm(kBothChannels, 0, 1024, std::move(both)), kSuccess);
  buffer.RequestSoftTrigger();
  ASSERT_EQ(decode(buffer, SampleStream().pair(1, 2)), kSuccess);
  buffer.MarkEnded();
  EXPECT_EQ(drain(buffer, 4).count, 1);
}

}  // namespace
}  // namespace testing
}  // namespace pelmor
