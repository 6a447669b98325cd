// Ring storage: the pre-trigger history, the full ring after the trigger, broken CH1/CH2
// order, draining, and what Decode does in each state and with partial words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "armed_buffer.h"
#include "capture_buffer.h"
#include "case_name.h"
#include "sample_stream.h"

namespace pelmor::testing {
namespace {

// The worker's largest read: 33,000 bytes, 8,250 pairs.
constexpr std::uint32_t kPairsPerChunk = 8250;

// Feeds numbered pairs first .. first + count - 1 in worker-sized chunks; answers the first
// result other than 0 (and stops there), or 0.
ResultCode feedNumberedPairs(CaptureBuffer& buffer, std::uint32_t first, std::uint32_t count) {
  // One stream is reused and cleared for each chunk. For example 2,109,497 pairs go in as 255
  // chunks of 8,250 and a last one of 5,747. A count of 0 makes no Decode call and answers
  // kSuccess.
  SampleStream stream;
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t n = std::min(kPairsPerChunk, count - done);
    stream.clear();
    stream.numberedPairs(first + done, n);
    if (const ResultCode r = decode(buffer, stream); r != kSuccess) return r;
    done += n;
  }
  return kSuccess;
}

// Checks that the drained pairs are numbered first, first + 1, ...; reports the first gap.
::testing::AssertionResult numberedFrom(const DrainedPairs& out, std::uint32_t first) {
  // An empty drain passes, since there is no pair to compare. Callers therefore assert the count
  // first.
  for (std::int32_t i = 0; i < out.count; ++i) {
    const std::uint32_t got = out.number(static_cast<std::size_t>(i));
    if (got != first + static_cast<std::uint32_t>(i)) {
      return ::testing::AssertionFailure()
             << "pair " << i << " is number " << got << ", expected " << first + i;
    }
  }
  return ::testing::AssertionSuccess();
}

// Twelve samples go through a ring of five, so 1 to 7 are overwritten and 8 to 12 remain. They
// stay hidden while the buffer is Armed; MarkEnded is what turns the untriggered history into
// samples that can be drained.
TEST(HistoryTest, SmallRingKeepsTheNewestSamplesWithoutTrigger) {
  auto buffer = armedBuffer({.ringSize = 5});
  SampleStream stream;
  for (std::uint16_t i = 1; i <= 12; ++i) stream.sample(i);
  ASSERT_EQ(decode(*buffer, stream), kSuccess);
  EXPECT_EQ(buffer->GetAvailable(), 0);  // nothing is offered while Armed
  EXPECT_EQ(drain(*buffer, 16).count, 0);
  buffer->MarkEnded();
  EXPECT_EQ(buffer->GetAvailable(), 5);
  EXPECT_EQ(drain(*buffer, 16).written1(), (std::vector<std::uint16_t>{8, 9, 10, 11, 12}));
  EXPECT_EQ(buffer->GetAvailable(), 0);
}

// The same rule at full size, with chunks far smaller than the ring: the 12,345 extra pairs push
// out numbers 0 to 12,344, so the oldest survivor is number kExtra.
TEST(HistoryTest, FullSizeHistoryKeepsTheNewest2097152Pairs) {
  constexpr std::uint32_t kExtra = 12345;
  auto buffer = armedBuffer({.channelMode = kBothChannels, .ringSize = kRingSize});
  ASSERT_EQ(feedNumberedPairs(*buffer, 0, kRingSize + kExtra), kSuccess);
  EXPECT_EQ(buffer->GetState(), CaptureState::Armed);
  EXPECT_EQ(buffer->GetAvailable(), 0);
  buffer->MarkEnded();
  EXPECT_EQ(buffer->GetAvailable(), kRingSize);
  const DrainedPairs out = drain(*buffer, kRingSize);
  ASSERT_EQ(out.count, kRingSize);
  EXPECT_TRUE(numberedFrom(out, kExtra));
}

TEST(RingFullTest, TriggeredRecordingKeepsExactlyOneRing) {
  // Trigger at pair 500 with a window of 100: pairs 400 .. 400 + 2,097,151 are kept; pair
  // 400 + 2,097,152 finds the ring full and is dropped with the rest of its chunk.
  constexpr std::uint32_t kTriggerAt = 500;
  constexpr std::uint32_t kPre = 100;
  constexpr std::uint32_t kFirstKept = kTriggerAt - kPre;
  // With these values the first dropped pair is 400 + 2,097,152 = 2,097,552.
  constexpr std::uint32_t kFirstDropped = kFirstKept + kRingSize;
  auto buffer = armedBuffer({.triggerType = 1,
                             .preTriggerCount = kPre,
                             .channelMode = kBothChannels,
                             .ringSize = kRingSize});
  SampleStream stream;
  stream.numberedPairs(0, kTriggerAt);
  // Pairs 0 to 499 came without the mark; pair 500 carries it and fires the trigger. What becomes
  // available at once is the 100 pairs before it plus the trigger pair itself, 101 in all.
  stream.pair(SampleStream::lowCode(kTriggerAt), SampleStream::highCode(kTriggerAt), kTriggerMark);
  ASSERT_EQ(decode(*buffer, stream), kSuccess);
  ASSERT_EQ(buffer->GetState(), CaptureState::Triggered);
  EXPECT_EQ(buffer->GetAvailable(), static_cast<std::int32_t>(kPre + 1));

  // Feeds pairs 501 to 2,097,544. Together with the 101 already held, that leaves room for exactly
  // 7 more.
  ASSERT_EQ(feedNumberedPairs(*buffer, kTriggerAt + 1, kFirstDropped - kTriggerAt - 1 - 7),
            kSuccess);
  // A chunk that straddles the end: 7 pairs still fit, the eighth does not.
  stream.clear();
  // Numbers 2,097,545 to 2,097,551 fill the ring, and 2,097,552 causes the overflow. The 7 that
  // fitted stay stored although Decode answers with an error.
  stream.numberedPairs(kFirstDropped - 7, 20);
  EXPECT_EQ(decode(*buffer, stream), kMemoryOverflow);
  EXPECT_EQ(buffer->GetState(), CaptureState::Full);
  EXPECT_EQ(buffer->GetAvailable(), kRingSize);
  // The overflow is reported once; a later chunk finds the state already Full and gets kNotStarted
  // instead.
  EXPECT_EQ(feedNumberedPairs(*buffer, kFirstDropped, 1), kNotStarted);

  buffer->MarkEnded();
  EXPECT_EQ(buffer->GetState(), CaptureState::Ended);
  // Asks for 10 more pairs than the ring can hold, so that the slot just past the drained count
  // exists and can be checked for stray writes.
  const DrainedPairs out = drain(*buffer, kRingSize + 10);
  ASSERT_EQ(out.count, kRingSize);
  EXPECT_TRUE(numberedFrom(out, kFirstKept));
  EXPECT_EQ(out.ch1[kRingSize], kUntouched);
}

TEST(RingFullTest, DrainingMakesRoomAcrossTheRingsEnd) {
  // A ring of 10 drained in uneven steps while chunks keep arriving: the positions wrap many
  // times in both directions and nothing is lost, repeated or reordered.
  auto buffer = armedBuffer({.channelMode = kBothChannels, .ringSize = 10});
  // The request makes the first pair fire the trigger. Without it the buffer would stay Armed,
  // overwrite its oldest pairs and offer nothing to drain.
  buffer->RequestSoftTrigger();
  std::uint32_t fed = 0;
  std::uint32_t drained = 0;
  const std::uint32_t chunkSizes[] = {3, 7, 1, 9, 4, 6, 10, 2, 5, 8};
  const std::int32_t drainSizes[] = {2, 9, 4, 1, 10, 3, 7, 6, 5, 8};
  for (int round = 0; round < 40; ++round) {
    // Chunks are cut to the free space, as a single pair too many would end the recording as Full.
    // In round 4, for instance, 8 pairs are unread, so only 2 of the planned 4 are fed.
    const std::uint32_t room = 10 - (fed - drained);
    const std::uint32_t n = std::min(chunkSizes[round % 10], room);
    ASSERT_EQ(feedNumberedPairs(*buffer, fed, n), kSuccess);
    fed += n;
    const DrainedPairs out = drain(*buffer, drainSizes[round % 10]);
    ASSERT_EQ(out.count, std::min<std::int32_t>(drainSizes[round % 10], fed - drained));
    ASSERT_TRUE(numberedFrom(out, drained)) << "round " << round;
    drained += static_cast<std::uint32_t>(out.count);
  }
  // Guards against a loop that hardly moves anything. The sizes above carry 50 pairs through in
  // ten rounds, so 40 rounds drain 200, twenty times the ring.
  EXPECT_GT(drained, 100u);
}

// This trigger fires at the first sample, so 1 to 4 fill the ring, 5 overflows it and 6 is dropped
// with it. Compare the untriggered history, where later samples replace the old ones without an
// error.
TEST(RingFullTest, FullRingAnswersFullEvenForASmallRing) {
  auto buffer = armedBuffer({.triggerType = 6, .level = 0, .ringSize = 4});
  EXPECT_EQ(decode(*buffer, SampleStream().samples({1, 2, 3, 4, 5, 6})), kMemoryOverflow);
  EXPECT_EQ(buffer->GetState(), CaptureState::Full);
  buffer->MarkEnded();
  EXPECT_EQ(drain(*buffer, 8).written1(), (std::vector<std::uint16_t>{1, 2, 3, 4}));
}

// A correct group has its first word unmarked and its second marked. Each value breaks one of
// these: the first by marking both words, the second by marking neither.
enum class BadByte { FirstWordMarked, SecondWordUnmarked };

struct OrderCase {
  const char* name;
  bool triggered;  // the order breaks after the trigger (else while Armed)
  // Counted from 0 among the five groups fed, so it is also the number of good pairs before the
  // error.
  std::size_t badGroup;
  BadByte bad;
};

class OrderErrorTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderErrorTest, PairsBeforeTheBadGroupStay) {
  const OrderCase& c = GetParam();
  auto buffer = armedBuffer({.channelMode = kBothChannels, .ringSize = 16});
  // Left out for the Armed cases, where the good pairs are then stored as history rather than as
  // triggered data.
  if (c.triggered) buffer->RequestSoftTrigger();
  SampleStream stream;
  for (std::uint16_t i = 0; i < 5; ++i) {
    if (i != c.badGroup) {
      stream.pair(i, 100 + i);
    } else if (c.bad == BadByte::FirstWordMarked) {
      stream.word(kChannelMark | i).word(kChannelMark | 100);
    } else {
      stream.word(i).word(100);
    }
  }
  EXPECT_EQ(decode(*buffer, stream), kOrderError);
  EXPECT_EQ(buffer->GetState(), CaptureState::OrderError);
  // Checked only after a trigger, since history is not offered before MarkEnded. When group 0 is
  // bad, no pair was stored and the expected count is 0.
  if (c.triggered) {
    EXPECT_EQ(buffer->GetAvailable(), static_cast<std::int32_t>(c.badGroup));
  }
  // Needed by the Armed cases, whose pairs could not be drained otherwise. The drain below then
  // shows that neither the bad group nor any group after it was stored.
  buffer->MarkEnded();
  const DrainedPairs out = drain(*buffer, 16);
  ASSERT_EQ(out.count, static_cast<std::int32_t>(c.badGroup));
  for (std::size_t i = 0; i < c.badGroup; ++i) {
    EXPECT_EQ(out.ch1[i], i);
    EXPECT_EQ(out.ch2[i], 100 + i);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, OrderErrorTest,
    ::testing::Values(OrderCase{"ThirdGroupFirstByteMarked", true, 2, BadByte::FirstWordMarked},
                      OrderCase{"ThirdGroupThirdByteUnmarked", true, 2,
                                BadByte::SecondWordUnmarked},
                      OrderCase{"FirstGroupAfterTrigger", true, 0, BadByte::FirstWordMarked},
                      OrderCase{"LastGroupAfterTrigger", true, 4, BadByte::SecondWordUnmarked},
                      OrderCase{"ThirdGroupWhileArmed", false, 2, BadByte::FirstWordMarked},
                      OrderCase{"LastGroupWhileArmed", false, 4, BadByte::SecondWordUnmarked}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OrderErrorTest, OrderIsCheckedBeforeTheFullRing) {
  // The group that would find the ring full is out of order: the order error wins.
  auto buffer = armedBuffer({.channelMode = kBothChannels, .ringSize = 2});
  buffer->RequestSoftTrigger();
  SampleStream stream;
  // Two pairs fill the ring of 2; the third group has no mark on its second word. Checking for
  // room first would have answered kMemoryOverflow.
  stream.pair(1, 2).pair(3, 4).word(5).word(6);
  EXPECT_EQ(decode(*buffer, stream), kOrderError);
}

struct DrainCase {
  const char* name;
  std::int32_t capacity;
  std::int32_t expectedCount;
};

class DrainCapacityTest : public ::testing::TestWithParam<DrainCase> {};

TEST_P(DrainCapacityTest, WritesAtMostTheCapacityAndTheUnreadCount) {
  const DrainCase& c = GetParam();
  auto buffer = armedBuffer({.channelMode = kChannel1Only, .ringSize = 16});
  buffer->RequestSoftTrigger();
  ASSERT_EQ(decode(*buffer, SampleStream().samples({11, 12, 13, 14, 15})), kSuccess);
  const DrainedPairs out = drain(*buffer, c.capacity);
  ASSERT_EQ(out.count, c.expectedCount);
  std::vector<std::uint16_t> expected1{11, 12, 13, 14, 15};
  // Draining starts at the oldest sample, so a capacity of 2 must give 11 and 12.
  expected1.resize(static_cast<std::size_t>(c.expectedCount));
  EXPECT_EQ(out.written1(), expected1);
  // With only CH1 recorded, Drain still writes the CH2 array: a zero for each sample handed out,
  // and nothing beyond the count.
  EXPECT_EQ(out.written2(), std::vector<std::uint16_t>(expected1.size(), 0));  // not recorded
  for (std::size_t i = expected1.size(); i < out.ch1.size(); ++i) {
    EXPECT_EQ(out.ch1[i], kUntouched);
    EXPECT_EQ(out.ch2[i], kUntouched);
  }
  // What did not fit stays unread for the next drain: with a capacity of 2, three samples remain;
  // with 0 or -3, all five do.
  EXPECT_EQ(buffer->GetAvailable(), 5 - c.expectedCount);
}

INSTANTIATE_TEST_SUITE_P(Capacities, DrainCapacityTest,
                         ::testing::Values(DrainCase{"Zero", 0, 0}, DrainCase{"Negative", -3, 0},
                                           DrainCase{"BelowUnread", 2, 2},
                                           DrainCase{"EqualsUnread", 5, 5},
                                           DrainCase{"AboveUnread", 9, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DrainTest, NothingLeavesWhileArmed) {
  auto buffer = armedBuffer({.ringSize = 16});
  ASSERT_EQ(decode(*buffer, SampleStream().samples({1, 2, 3})), kSuccess);
  const DrainedPairs out = drain(*buffer, 16);
  // The count is set to 0 rather than left at the 16 asked for, so a caller that loops over it
  // reads nothing.
  EXPECT_EQ(out.count, 0);
  EXPECT_EQ(out.ch1, std::vector<std::uint16_t>(16, kUntouched));
}

TEST(DrainTest, NullArraysOrCountHandOutNothing) {
  auto buffer = armedBuffer({.ringSize = 16});
  buffer->RequestSoftTrigger();
  ASSERT_EQ(decode(*buffer, SampleStream().samples({1, 2, 3})), kSuccess);
  std::uint16_t out[4] = {};
  std::int32_t count = 4;
  buffer->Drain(nullptr, out, &count);
  EXPECT_EQ(count, 0);
  buffer->Drain(out, out, nullptr);
  // Covers both calls above: a refused drain must not consume samples, or they would be lost to
  // the caller.
  EXPECT_EQ(buffer->GetAvailable(), 3);
}

struct DecodeStateCase {
  const char* name;
  // Brings the armed buffer, with its soft trigger already requested, into the state under test.
  // The lambdas below capture nothing, which is what lets them convert to this plain function
  // pointer.
  void (*prepare)(CaptureBuffer&);
  ResultCode expected;
  CaptureState after;
};

class DecodeByStateTest : public ::testing::TestWithParam<DecodeStateCase> {};

TEST_P(DecodeByStateTest, AnswersByState) {
  const DecodeStateCase& c = GetParam();
  auto buffer = armedBuffer({.ringSize = 2});
  buffer->RequestSoftTrigger();
  c.prepare(*buffer);
  // Taken after prepare, so it counts what the state under test already holds; Full, for example,
  // starts with 2 samples.
  const std::int32_t before = buffer->GetAvailable();
  EXPECT_EQ(decode(*buffer, SampleStream().samples({7, 8})), c.expected);
  EXPECT_EQ(buffer->GetState(), c.after);
  if (c.after != CaptureState::Armed && c.after != CaptureState::Triggered) {
    EXPECT_EQ(buffer->GetAvailable(), before);  // nothing stored
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, DecodeByStateTest,
    ::testing::Values(
        DecodeStateCase{"Idle", [](CaptureBuffer& b) { b.Reset(); }, kNotStarted,
                        CaptureState::Idle},
        DecodeStateCase{"Full",
                        [](CaptureBuffer& b) {
                          // Samples 1 and 2 fill the ring and 3 overflows it. A failing ASSERT
                          // here leaves only this lambda, and the test body carries on.
                          ASSERT_EQ(decode(b, SampleStream().samples({1, 2, 3})), kMemoryOverflow);
                        },
                        kNotStarted, CaptureState::Full},
        DecodeStateCase{"EndedStoresNothing",
                        [](CaptureBuffer& b) {
                          ASSERT_EQ(decode(b, SampleStream().samples({1})), kSuccess);
                          // After this, Decode answers kSuccess while discarding its input,
                          // whereas Idle and Full answer kNotStarted.
                          b.MarkEnded();
                        },
                        kSuccess, CaptureState::Ended},
        DecodeStateCase{"EndedFromIdleStoresNothing",
                        [](CaptureBuffer& b) {
                          b.Reset();
                          // Ending works without an armed recording too, and from then on Decode
                          // treats the buffer like any ended one.
                          b.MarkEnded();
                        },
                        kSuccess, CaptureState::Ended}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeTest, EmptyOrNegativeByteCountStoresNothing) {
  auto buffer = armedBuffer({.ringSize = 8});
  buffer->RequestSoftTrigger();
  const std::uint8_t bytes[] = {0x00, 0x05};
  EXPECT_EQ(buffer->Decode(bytes, 0), kSuccess);
  EXPECT_EQ(buffer->Decode(bytes, -2), kSuccess);
  // The soft trigger is still pending: it takes a stored sample to fire it, and an empty chunk
  // brings none.
  EXPECT_EQ(buffer->GetState(), CaptureState::Armed);
  EXPECT_EQ(buffer->GetAvailable(), 0);
}

struct PartialCase {
  const char* name;
  ChannelMode mode;
  std::int32_t trailingBytes;  // bytes of an incomplete word or group at the end
  // Counts pairs when both channels are recorded, otherwise single words.
  std::int32_t expectedSamples;
};

class PartialWordTest : public ::testing::TestWithParam<PartialCase> {};

TEST_P(PartialWordTest, TrailingPartialWordIsNeverRead) {
  // The chunk lies in a heap block of exactly its size: a read past it is caught by the
  // address sanitizer build.
  const PartialCase& c = GetParam();
  auto buffer = armedBuffer({.channelMode = c.mode, .ringSize = 8});
  buffer->RequestSoftTrigger();
  SampleStream stream;
  // Two pairs make 8 bytes: four samples in a single-channel mode, two pairs in the other.
  stream.pair(1, 2).pair(3, 4);
  std::vector<std::uint8_t> bytes = stream.bytes();
  bytes.insert(bytes.end(), {0x00, 0x09, 0x80});
  // Keeps the 8 whole bytes and the first trailingBytes of the tail. Two extra bytes complete a
  // fifth sample for a single channel, but only half of a 4-byte group for both, so the pair count
  // stays at 2.
  bytes.resize(8 + static_cast<std::size_t>(c.trailingBytes));
  // Spare capacity behind the chunk would belong to the same heap block and could hide a read past
  // the end.
  bytes.shrink_to_fit();
  ASSERT_EQ(buffer->Decode(bytes.data(), static_cast<std::int32_t>(bytes.size())), kSuccess);
  EXPECT_EQ(buffer->GetAvailable(), c.expectedSamples);
}

INSTANTIATE_TEST_SUITE_P(Chunks, PartialWordTest,
                         ::testing::Values(PartialCase{"SingleOddByte", kChannel1Only, 1, 4},
                                           PartialCase{"SingleWhole", kChannel2Only, 2, 5},
                                           PartialCase{"PairOneByte", kBothChannels, 1, 2},
                                           PartialCase{"PairTwoBytes", kBothChannels, 2, 2},
                                           PartialCase{"PairThreeBytes", kBothChannels, 3, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmor::testing
