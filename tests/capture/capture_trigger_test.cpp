// The trigger detector as a client sees it: which sample fires, what the pre-trigger window
// holds, and which channel's word is examined.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "armed_buffer.h"
#include "capture_buffer.h"
#include "case_name.h"
#include "sample_stream.h"

namespace pelmor::testing {
namespace {

// One word of the test stream in two parts, because the stored result must equal the code alone. A
// row that writes only {5} gets no extra bits.
struct Word {
  std::uint16_t code;
  std::uint16_t extraBits = 0;
};

struct TriggerCase {
  const char* name;
  TriggerType type;
  std::uint16_t level;
  std::uint16_t hysteresis;
  bool softRequest;  // made after arming, before any data
  std::vector<Word> words;
  std::optional<std::size_t> firesAt;  // index of the trigger sample; none: stays Armed
};

class TriggerTypeTest : public ::testing::TestWithParam<TriggerCase> {};

// Feeds the whole stream in one Decode call and then compares state, available count and drained
// codes with what the trigger index predicts.
TEST_P(TriggerTypeTest, FiresAtTheExpectedSample) {
  const TriggerCase& c = GetParam();
  auto buffer = armedBuffer({.triggerType = c.type, .level = c.level, .hysteresis = c.hysteresis});
  if (c.softRequest) buffer->RequestSoftTrigger();
  SampleStream stream;
  for (const Word& w : c.words) stream.sample(w.code, w.extraBits);
  ASSERT_EQ(decode(*buffer, stream), kSuccess);

  // Samples decoded before a trigger are not offered to the client: the available count and the
  // drain both stay at 0 although data has arrived. The early return also keeps the code below
  // from reading an empty optional.
  if (!c.firesAt) {
    EXPECT_EQ(buffer->GetState(), CaptureState::Armed);
    EXPECT_EQ(buffer->GetAvailable(), 0);
    EXPECT_EQ(drain(*buffer, 64).count, 0);
    return;
  }
  ASSERT_EQ(buffer->GetState(), CaptureState::Triggered);
  // Without pre-trigger samples the client gets the trigger sample first, then the rest; only
  // the 12-bit codes are stored.
  std::vector<std::uint16_t> expected;
  // For example, the hysteresis case fires at index 5 of 7 words, so 2049 and 3000 are expected.
  // The extra bits are left out on purpose, so a mark that reached the ring would make the
  // comparison fail.
  for (std::size_t i = *c.firesAt; i < c.words.size(); ++i) expected.push_back(c.words[i].code);
  EXPECT_EQ(buffer->GetAvailable(), static_cast<std::int32_t>(expected.size()));
  // The capacity of 64 is more than the longest row holds, so one call empties the buffer.
  const DrainedPairs out = drain(*buffer, 64);
  EXPECT_EQ(out.written1(), expected);
  EXPECT_EQ(out.written2(), std::vector<std::uint16_t>(expected.size(), 0));
}

// These bits lie between the trigger mark in bit 12 and the channel mark in bit 15, outside the
// 12-bit code, and must influence neither the detector nor the stored value.
constexpr std::uint16_t kBits13And14 = 0x6000;

// Types 1, 2 and 3 all fire on a word with the trigger mark. Type 6 fires at or above the level,
// type 7 at or below it. Types 8 and 9 compare the distance from 2048: with level 100, 2149 is 101
// away and 1948 is 100 away, so 1948 is the first inside and, equally, the first outside. In the
// masking rows the raw word would give the other answer: 4094 with its marks is 0x7FFE, above the
// level of 4095. A soft request fires each type tried here, even 12.
INSTANTIATE_TEST_SUITE_P(
    Types, TriggerTypeTest,
    ::testing::Values(
        TriggerCase{"SoftNeverFiresByItself",
                    0,
                    0,
                    0,
                    false,
                    {{0}, {4095, kTriggerMark}, {2048}},
                    std::nullopt},
        TriggerCase{"SoftRequestFiresFirstSample", 0, 0, 0, true, {{10}, {11}, {12}}, 0},
        TriggerCase{"ExtUpEdgeOnMark", 1, 0, 0, false, {{5}, {6}, {7, kTriggerMark}, {8}}, 2},
        TriggerCase{"ExtDownEdgeOnMark", 2, 0, 0, false, {{5}, {6, kTriggerMark}, {7}}, 1},
        TriggerCase{"ExtEdgeOnMark", 3, 0, 0, false, {{5, kTriggerMark}, {6}}, 0},
        TriggerCase{"ExtIgnoresUnusedBits", 1, 0, 0, false, {{5, kBits13And14}, {6}}, std::nullopt},
        TriggerCase{"ExtSoftRequestFires", 3, 0, 0, true, {{5}, {6, kTriggerMark}}, 0},
        // Starts above the level: no trigger until a code at or below 2007 armed it; 2048
        // itself does not fire, the first code above it does.
        TriggerCase{"SignalUpNeedsHysteresis",
                    4,
                    2048,
                    41,
                    false,
                    {{2100}, {2008}, {2100}, {2007}, {2048}, {2049}, {3000}},
                    5},
        TriggerCase{"SignalUpNeverArmed",
                    4,
                    2048,
                    41,
                    false,
                    {{2100}, {2008}, {4095}, {2049}},
                    std::nullopt},
        TriggerCase{"SignalUpZeroHysteresis", 4, 100, 0, false, {{100}, {101}}, 1},
        TriggerCase{"SignalDownNeedsHysteresis",
                    5,
                    2048,
                    41,
                    false,
                    {{2000}, {2088}, {2000}, {2089}, {2048}, {2047}},
                    5},
        TriggerCase{"SignalUpperAlreadyAbove", 6, 3000, 0, false, {{3500}, {0}}, 0},
        TriggerCase{"SignalUpperAtLevel", 6, 3000, 0, false, {{2999}, {3000}, {0}}, 1},
        // The mark and the unused bits are no part of the code.
        TriggerCase{"SignalUpperMasksMarks",
                    6,
                    4095,
                    0,
                    false,
                    {{4094, kTriggerMark | kBits13And14}, {4095}},
                    1},
        TriggerCase{"SignalDownerAtLevel", 7, 1000, 0, false, {{1001}, {1000}}, 1},
        TriggerCase{"SignalDownerMasksMarks", 7, 100, 0, false, {{50, kBits13And14}}, 0},
        TriggerCase{"SignalInsideAtDistance", 8, 100, 0, false, {{2200}, {2149}, {1948}, {0}}, 2},
        TriggerCase{"SignalInsideLevel2048Always", 8, 2048, 0, false, {{0}, {4095}}, 0},
        TriggerCase{
            "SignalOutsideAtDistance", 9, 100, 0, false, {{2100}, {2147}, {1949}, {1948}}, 3},
        TriggerCase{"SignalOutsideLevel0Always", 9, 0, 0, false, {{2048}}, 0},
        TriggerCase{"TypeAbove9NeverFiresByItself",
                    12,
                    0,
                    0,
                    false,
                    {{0}, {4095, kTriggerMark}},
                    std::nullopt},
        TriggerCase{"TypeAbove9SoftRequestFires", 12, 0, 0, true, {{1}, {2}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TriggerTest, PreTriggerSamplesArriveBeforeTheTriggerSample) {
  // The first three samples are never evaluated although they meet the condition; the fourth
  // fires, and the client gets 1, 2, 3 and then 4.
  auto buffer = armedBuffer({.triggerType = 6, .level = 3000, .preTriggerCount = 3});
  // This chunk fills the window of 3 exactly. The fill count has to carry over to the next Decode
  // call, whose first sample is then the first one evaluated.
  ASSERT_EQ(decode(*buffer, SampleStream().samples({3001, 3002, 3003})), kSuccess);
  EXPECT_EQ(buffer->GetState(), CaptureState::Armed);
  ASSERT_EQ(decode(*buffer, SampleStream().samples({3004, 5, 6})), kSuccess);
  EXPECT_EQ(buffer->GetState(), CaptureState::Triggered);
  EXPECT_EQ(drain(*buffer, 64).written1(),
            (std::vector<std::uint16_t>{3001, 3002, 3003, 3004, 5, 6}));
}

TEST(TriggerTest, PreTriggerWindowKeepsOnlyTheNewestHistory) {
  // A ring of 8 and a window of 3: the history wraps twice before the trigger, so the window
  // starts behind the ring's end.
  auto buffer = armedBuffer({.triggerType = 6, .level = 4000, .preTriggerCount = 3, .ringSize = 8});
  SampleStream stream;
  // Sixteen samples are two full turns of the ring and the 17th opens a third, so the window of
  // 15, 16 and 17 crosses the point where the ring wraps.
  for (std::uint16_t i = 1; i <= 17; ++i) stream.sample(i);
  stream.sample(4000).sample(18).sample(19);
  ASSERT_EQ(decode(*buffer, stream), kSuccess);
  ASSERT_EQ(buffer->GetState(), CaptureState::Triggered);
  // Three samples of history, the trigger and the two after it. The 14 older samples are no longer
  // available.
  EXPECT_EQ(buffer->GetAvailable(), 6);
  EXPECT_EQ(drain(*buffer, 64).written1(), (std::vector<std::uint16_t>{15, 16, 17, 4000, 18, 19}));
}

TEST(TriggerTest, SoftRequestWaitsForTheWindowToFill) {
  // Made before any data, the request fires at the first evaluated sample, the fifth.
  auto buffer = armedBuffer({.triggerType = 9, .level = 2048, .preTriggerCount = 4});
  // With type 9 and level 2048 only code 0 is far enough from the middle to fire, since even 4095
  // is just 2047 away. None of the samples here is 0, so the trigger can come only from the
  // request.
  buffer->RequestSoftTrigger();
  ASSERT_EQ(decode(*buffer, SampleStream().samples({1, 2, 3})), kSuccess);
  EXPECT_EQ(buffer->GetState(), CaptureState::Armed);
  // 4 completes the window and 5 is the first sample evaluated, so the pending request fires in
  // the middle of this chunk. The four samples of history come from both chunks.
  ASSERT_EQ(decode(*buffer, SampleStream().samples({4, 5, 6})), kSuccess);
  EXPECT_EQ(buffer->GetState(), CaptureState::Triggered);
  EXPECT_EQ(drain(*buffer, 64).written1(), (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));
}

TEST(TriggerTest, SoftRequestBetweenChunksFiresAtTheNextSample) {
  auto buffer = armedBuffer({.triggerType = 1, .preTriggerCount = 2});
  // 1 and 2 fill the window, then 3 and 4 are evaluated and do not fire, because no word carries
  // the trigger mark.
  ASSERT_EQ(decode(*buffer, SampleStream().samples({1, 2, 3, 4})), kSuccess);
  buffer->RequestSoftTrigger();
  ASSERT_EQ(decode(*buffer, SampleStream().samples({5, 6})), kSuccess);
  // 5 is the trigger, preceded by the two newest samples of history. 1 and 2 have moved out of the
  // window by then.
  EXPECT_EQ(drain(*buffer, 64).written1(), (std::vector<std::uint16_t>{3, 4, 5, 6}));
}

struct ChannelCase {
  const char* name;
  TriggerType type;
  std::uint8_t triggerChannel;
  // Index of the trigger pair, counted from 0.
  std::size_t firesAt;
};

class TriggerChannelTest : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(TriggerChannelTest, TwoChannelDetectorExaminesTheChosenWord) {
  // Pair 1 meets the condition on CH1 only, pair 2 on CH2 only.
  const ChannelCase& c = GetParam();
  auto buffer = armedBuffer({.triggerType = c.type,
                             .level = 3000,
                             .channelMode = kBothChannels,
                             .triggerChannel = c.triggerChannel});
  SampleStream stream;
  // One stream serves the signal and the external cases, as the pair with the high code on a
  // channel also has the trigger mark there. Examining the wrong word would move the trigger from
  // pair 1 to pair 2 or back. The CH2 words also carry bit 15; if it counted as part of the code,
  // pair 0 would already be above 3000.
  stream.pair(100, 100).pair(3500, 100, kTriggerMark).pair(100, 3500, 0, kTriggerMark);
  stream.pair(7, 8);
  ASSERT_EQ(decode(*buffer, stream), kSuccess);
  ASSERT_EQ(buffer->GetState(), CaptureState::Triggered);
  const DrainedPairs out = drain(*buffer, 8);
  // Without history the output runs from the trigger pair to the end of the stream: 3 pairs when
  // pair 1 fires, 2 when pair 2 does.
  ASSERT_EQ(out.count, static_cast<std::int32_t>(4 - c.firesAt));
  const std::vector<std::uint16_t> ch1{100, 3500, 100, 7};
  const std::vector<std::uint16_t> ch2{100, 100, 3500, 8};
  // The expected codes carry no marks, and both channels must start at the same pair, whichever of
  // them was examined.
  EXPECT_EQ(out.written1(), std::vector<std::uint16_t>(ch1.begin() + c.firesAt, ch1.end()));
  EXPECT_EQ(out.written2(), std::vector<std::uint16_t>(ch2.begin() + c.firesAt, ch2.end()));
}

INSTANTIATE_TEST_SUITE_P(Channels, TriggerChannelTest,
                         ::testing::Values(ChannelCase{"SignalOnCh1", 6, 0, 1},
                                           ChannelCase{"SignalOnCh2", 6, 1, 2},
                                           ChannelCase{"ExternalMarkOnCh1", 1, 0, 1},
                                           ChannelCase{"ExternalMarkOnCh2", 1, 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TriggerTest, SingleChannelCh2RecordsIntoTheSecondOutput) {
  auto buffer = armedBuffer(
      {.triggerType = 7, .level = 10, .channelMode = kChannel2Only, .triggerChannel = 1});
  // These words have no channel mark, so it is the channel mode that sends them to CH2. 50 is
  // above the level and does not fire; 10 meets it exactly and does.
  ASSERT_EQ(decode(*buffer, SampleStream().samples({50, 10, 20})), kSuccess);
  const DrainedPairs out = drain(*buffer, 4);
  EXPECT_EQ(out.written2(), (std::vector<std::uint16_t>{10, 20}));
  // The unrecorded channel is filled with zeros up to the count of 2, so the two outputs stay the
  // same length.
  EXPECT_EQ(out.written1(), (std::vector<std::uint16_t>{0, 0}));
}

}  // namespace
}  // namespace pelmor::testing
