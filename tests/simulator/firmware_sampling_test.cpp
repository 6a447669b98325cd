// Sampling against the manual clock: the programmed period, the word layout of each channel
// mode, the FIFO limit, the external-trigger mark and the signals.
#include <cmath>
#include <string>

#include "firmware_fixture.h"

namespace pelmor::firmware::testing {
namespace {

// Channel 1 counts up from 0 and channel 2 from 2048, so a word placed on the wrong channel shows
// up by value as well as by its mark.
std::uint16_t ch1Word(std::uint64_t n) {
  return counterCode(0, 1, n);
}
std::uint16_t ch2Word(std::uint64_t n) {
  return kChannel2Mark | counterCode(2048, 1, n);
}

// The words that the default counters give for samples [first, first + count) in `mode`.
std::vector<std::uint16_t> expectedWords(int mode, std::uint64_t first, std::uint64_t count) {
  std::vector<std::uint16_t> words;
  for (std::uint64_t n = first; n < first + count; ++n) {
    // Mode 0 gives channel 1 alone, mode 1 channel 2 alone, and mode 2 a pair for each sample with
    // channel 1 first.
    if (mode != 1) words.push_back(ch1Word(n));
    if (mode != 0) words.push_back(ch2Word(n));
  }
  return words;
}

// One sample clock setting, and the time from the start of a run to its first sample in whole
// nanoseconds.
struct PeriodCase {
  int mode;
  const char* clockCommand;  // E, or nullptr for the period at power-up
  std::int64_t periodNs;
};

class SamplingPeriodTest : public FirmwareTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(SamplingPeriodTest, MakesOneSampleEachPeriodInTheModesLayout) {
  const PeriodCase& c = GetParam();
  const std::size_t wordsPerSample = c.mode == 2 ? 2 : 1;
  if (c.clockCommand != nullptr) exchange(c.clockCommand);
  exchange("B" + std::to_string(c.mode) + "00");

  clock.advanceNs(c.periodNs - 1);
  EXPECT_EQ(poll().words, 0u) << "no sample before the first tick";
  clock.advanceNs(1);
  EXPECT_EQ(poll().words, wordsPerSample);
  // Ten periods have now passed. Where periodNs is rounded up, as with 50,063 for 50,062.5, the
  // excess is 5 ns over ten periods, far too little to let an eleventh sample in.
  clock.advanceNs(9 * c.periodNs);
  const PollReply reply = poll();
  EXPECT_EQ(reply.status, kStatusAcquiring);
  ASSERT_EQ(reply.words, 10 * wordsPerSample);
  EXPECT_EQ(fetchWords(4 * wordsPerSample), expectedWords(c.mode, 0, 4));
  // Fetching removes words, so the second fetch must carry on at sample 4 without a gap or a
  // repeat.
  EXPECT_EQ(fetchWords(6 * wordsPerSample), expectedWords(c.mode, 4, 6));
  EXPECT_EQ(poll().words, 0u);
}

// The digit after E picks the tick length and the four hex digits give the tick count less one.
// For example, 3e7f is 15,999, so E0 makes 16,000 ticks of 62.5 ns, or 1 ms, while E1 uses 250 ns
// ticks and makes 4 ms. The last case sends no E and checks the power-up period.
INSTANTIATE_TEST_SUITE_P(
    ClockRanges, SamplingPeriodTest,
    ::testing::Values(PeriodCase{0, "E00320", 50'063},  // 801 x 62.5, rounded up
                      PeriodCase{0, "E03e7f", 1'000'000}, PeriodCase{1, "E13e7f", 4'000'000},
                      PeriodCase{2, "E23e7f", 16'000'000}, PeriodCase{2, "E33f79", 65'000'000},
                      PeriodCase{1, "E4f423", 1'000'000'000}, PeriodCase{2, nullptr, 1'000'000}));

TEST_F(FirmwareTest, HalfNanosecondPeriodsAddUpExactly) {
  exchange("E00320");  // 801 ticks of 62.5 ns: 50,062.5 ns
  exchange("B000");
  // A unit that rounded each period up to 50,063 ns would make its second sample at 100,126 ns,
  // one nanosecond too late for this check.
  clock.advanceNs(2 * 50'062 + 1);  // 100,125 ns: exactly two periods
  EXPECT_EQ(poll().words, 2u);
}

TEST_F(FirmwareTest, ExternalClockPacesSamplingAtItsRate) {
  unit->setExternalClockHz(2000.0);
  // The middle digit of B selects the external clock. At 2000 Hz a sample falls every 0.5 ms, so
  // 1.5 ms gives three.
  exchange("B010");
  clock.advanceNs(1'500'000);
  EXPECT_EQ(poll().words, 3u);
  unit->setExternalClockHz(0.0);  // the clock input goes quiet
  clock.advanceNs(10'000'000);
  EXPECT_EQ(poll().words, 3u);
  // The run outlives the silent clock. Two more samples come at 1 ms each, and they continue the
  // count at 3 and 4 instead of starting again.
  unit->setExternalClockHz(1000.0);
  clock.advanceNs(2'000'000);
  EXPECT_EQ(poll().words, 5u);
  EXPECT_EQ(fetchWords(5), expectedWords(0, 0, 5));
}

TEST_F(FirmwareTest, ASampleClockChangedWhileRunningAppliesFromThen) {
  exchange("E03e7f");  // 1 ms
  exchange("B000");
  // Samples fall at 1 ms and 2 ms. The new period counts from the change at 2.5 ms, so the next
  // two fall at 3.0 ms and 3.5 ms, which makes four.
  clock.advanceNs(2'500'000);
  exchange("E01f3f");  // 0.5 ms from now
  clock.advanceNs(1'000'000);
  EXPECT_EQ(poll().words, 4u);
}

TEST_F(FirmwareTest, FetchGivesExactlyWhatItAsksForOrAShortReplyOfWhatThereIs) {
  exchange("B200");
  // Three pairs are 6 words, or 12 bytes. The fetches below take 6 bytes, then 2 of the 3 asked
  // for, then the last 4.
  clock.advanceNs(3'000'000);  // three pairs at the 1 ms power-up period
  EXPECT_EQ(exchange("D0006").size(), 6u);
  EXPECT_EQ(poll().words, 3u);
  EXPECT_EQ(exchange("D0003").size(), 2u) << "whole words only";
  EXPECT_EQ(exchange("D0100").size(), 4u) << "what the FIFO holds";
  EXPECT_EQ(exchange("D0010").size(), 0u) << "an empty FIFO answers a zero-length reply";
}

TEST_F(FirmwareTest, FifoFillsToTheLastWordThenOverruns) {
  exchange("E0000f");  // 16 ticks: 1 us
  exchange("B200");
  const std::size_t pairs = SampleFifo::kCapacity / 2;
  // One pair each 1000 ns, so this advance ends exactly on the pair that fills the FIFO.
  clock.advanceNs(static_cast<std::int64_t>(pairs) * 1000);
  PollReply reply = poll();
  EXPECT_EQ(reply.status, kStatusAcquiring) << "a full FIFO is not yet an overrun";
  EXPECT_EQ(reply.words, SampleFifo::kCapacity);

  // The next pair finds no room. The run ends there, but the words already stored stay readable.
  clock.advanceNs(1000);
  reply = poll();
  EXPECT_EQ(reply.status, kStatusOverrun);
  EXPECT_EQ(reply.words, SampleFifo::kCapacity);
  // Each fetch asks for 8192 words, or 16,384 bytes, which is 4000 in D's four hex digits. The
  // loop needs the number of pairs to be a multiple of 4096, or its last fetch would come back
  // short and fail.
  for (std::size_t done = 0; done < pairs; done += 4096) {
    ASSERT_EQ(fetchWords(8192), expectedWords(2, done, 4096)) << "from pair " << done;
  }
  clock.advanceNs(1'000'000);
  reply = poll();
  EXPECT_EQ(reply.status, kStatusOverrun) << "the run stays over";
  EXPECT_EQ(reply.words, 0u);

  // A new start clears the overrun status.
  exchange("B000");
  reply = poll();
  EXPECT_EQ(reply.status, kStatusAcquiring);
  EXPECT_EQ(reply.words, 0u);
}

TEST_F(FirmwareTest, StopKeepsTheWordsMadeSoFarAndMakesNoMore) {
  exchange("B100");
  clock.advanceNs(2'000'000);
  exchange("J");
  clock.advanceNs(5'000'000);
  const PollReply reply = poll();
  EXPECT_EQ(reply.status, kStatusStopped);
  EXPECT_EQ(reply.words, 2u);
  EXPECT_EQ(fetchWords(2), expectedWords(1, 0, 2));
}

TEST_F(FirmwareTest, StartBeginsAfreshAtSampleZero) {
  exchange("B000");
  clock.advanceNs(3'000'000);
  // The second start drops the three unread words and sets the sample number back to 0, so the
  // fetch sees 0 and 1 instead of 3 and 4.
  exchange("B000");
  clock.advanceNs(2'000'000);
  EXPECT_EQ(poll().words, 2u);
  EXPECT_EQ(fetchWords(2), expectedWords(0, 0, 2));
}

struct TriggerCase {
  int code;  // B's external-trigger digit
  Edge edge;
  bool marks;
};

class ExternalTriggerTest : public FirmwareTest,
                            public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(ExternalTriggerTest, MarksTheFirstSampleAfterAMatchingEdge) {
  const TriggerCase& c = GetParam();
  exchange("B20" + std::to_string(c.code));
  clock.advanceNs(3'400'000);  // samples 0 ... 2 are due but not made yet
  // The edge comes at 3.4 ms, between sample 2 at 3 ms and sample 3 at 4 ms. The unit has to make
  // the samples that are due before it notes the edge, or the mark would land on sample 0.
  unit->fireEdge(c.edge);
  clock.advanceNs(3'000'000);
  std::vector<std::uint16_t> expected = expectedWords(2, 0, 6);
  if (c.marks) {
    // Sample 3 is the first one after the edge. In pairs its words are at 6 and 7, and both
    // channels carry the mark.
    expected[6] |= kExternalTriggerMark;
    expected[7] |= kExternalTriggerMark;
  }
  EXPECT_EQ(fetchWords(12), expected);
}

// Code 1 takes rising edges, 2 falling, 3 both and 0 none.
INSTANTIATE_TEST_SUITE_P(
    EdgeCodes, ExternalTriggerTest,
    ::testing::Values(TriggerCase{1, Edge::Rising, true}, TriggerCase{1, Edge::Falling, false},
                      TriggerCase{2, Edge::Falling, true}, TriggerCase{2, Edge::Rising, false},
                      TriggerCase{3, Edge::Rising, true}, TriggerCase{3, Edge::Falling, true},
                      TriggerCase{0, Edge::Rising, false}));

TEST_F(FirmwareTest, AnEdgeWhileStoppedLeavesNoMarkOnTheNextRun) {
  // B001 accepts rising edges, so the mark may stay away only because this edge came before the
  // run.
  unit->fireEdge(Edge::Rising);
  exchange("B001");
  clock.advanceNs(2'000'000);
  EXPECT_EQ(fetchWords(2), expectedWords(0, 0, 2));
}

TEST_F(FirmwareTest, SignalChangedWhileRunningAppliesToSamplesAfterTheChange) {
  exchange("B000");
  clock.advanceNs(3'000'000);
  // The change comes at the very instant sample 2 is due, and that sample must still use the old
  // counter. From then on 1.25 V reads 2048 + 1.25 / 2.5 x 2048 = 3072.
  unit->setSignal(0, {.kind = SignalKind::Dc, .volts = 1.25});
  clock.advanceNs(2'000'000);
  EXPECT_EQ(fetchWords(5), (std::vector<std::uint16_t>{0, 1, 2, 3072, 3072}));
}

TEST(SamplePatterns, FollowTheirFormulas) {
  // The first output of splitmix64 seeded with 0, as published with the generator.
  EXPECT_EQ(splitmix64(0, 0), 0xE220A8397B1DCDAFull);
  // 0xDAF is the low 12 bits of the splitmix64 output checked above.
  EXPECT_EQ(randomCode(0, 0), 0xDAF);
  // 4000 + 2 x 50 = 4100, which is 4 after taking off 4096. In the next case 1 - 3 = -2 wraps to
  // 4094.
  EXPECT_EQ(counterCode(4000, 50, 2), 4);  // wraps past 4095
  EXPECT_EQ(counterCode(1, -3, 1), 4094);  // counts down through 0
  EXPECT_EQ(counterCode(0, 1, 4096 * 3), 0);
}

TEST(SamplePatterns, VoltsToCodeRoundsAndClamps) {
  // One code is 5 V / 4096, about 1.22 mV, so rounding turns at about 0.61 mV: 0.6 mV stays on
  // 2048 and 0.7 mV moves to 2049. An input of 2.5 V works out to 4096 and is clamped to 4095, and
  // NAN gives mid-scale.
  const struct {
    double volts;
    std::uint16_t code;
  } cases[] = {{0.0, 2048}, {1.25, 3072},   {-2.5, 0},      {2.5, 4095},     {7.0, 4095},
               {-7.0, 0},   {0.0006, 2048}, {0.0007, 2049}, {-0.0007, 2047}, {NAN, 2048}};
  for (const auto& c : cases) EXPECT_EQ(voltsToCode(c.volts), c.code) << c.volts << " V";
}

struct SignalCase {
  const char* what;
  AnalogSignal signal;
  std::uint64_t n;
  double seconds;
  std::uint16_t code;
  std::int64_t timeNs = 0;
};

TEST(AnalogSignals, GiveTheirLevelAtTheSampleTime) {
  const AnalogSignal sine{.kind = SignalKind::Sine, .frequencyHz = 100.0, .amplitude = 1.0};
  const AnalogSignal square{.kind = SignalKind::Square, .frequencyHz = 100.0, .amplitude = 1.0};
  const AnalogSignal triangle{
      .kind = SignalKind::Triangle, .frequencyHz = 100.0, .amplitude = 2.0, .offset = 0.5};
  const AnalogSignal clock{.kind = SignalKind::Clock, .tickNs = 100'000};
  const SignalCase cases[] = {
      {"sine at 0", sine, 9, 0.0, 2048},
      {"sine at a quarter period", sine, 0, 0.0025, 2867},
      {"sine at three quarters", sine, 0, 0.0075, 1229},
      {"square, first half", square, 0, 0.004, 2867},
      {"square, second half", square, 0, 0.006, 1229},
      {"square, next period", square, 0, 0.0101, 2867},
      {"triangle at its foot", triangle, 0, 0.0, voltsToCode(-1.5)},
      {"triangle at its peak", triangle, 0, 0.005, voltsToCode(2.5)},
      {"triangle going down", triangle, 0, 0.0075, voltsToCode(0.5)},
      {"random", {.kind = SignalKind::Random, .seed = 42}, 17, 3.0, randomCode(42, 17)},
      {"counter", {.kind = SignalKind::Counter, .start = 10, .step = 7}, 3, 1.0, 31},
      {"clock, the moment only", clock, 99, 7.0, 12, 1'299'999},
      {"clock, on its tick", clock, 0, 0.0, 13, 1'300'000},
      {"clock wraps at 4096 ticks", clock, 0, 0.0, 1, 4097 * 100'000},
  };
  for (const SignalCase& c : cases) {
    EXPECT_EQ(signalCode(c.signal, c.n, c.seconds, c.timeNs), c.code) << c.what;
  }
}

TEST(AnalogSignals, NoiseStaysInItsBandAndRepeatsWithItsSeed) {
  const AnalogSignal noise{.kind = SignalKind::Noise, .amplitude = 0.5, .offset = 1.0, .seed = 9};
  AnalogSignal other = noise;
  other.seed = 10;
  int differences = 0;
  for (std::uint64_t n = 0; n < 1000; ++n) {
    const std::uint16_t code = signalCode(noise, n, 0.0);
    EXPECT_GE(code, voltsToCode(0.5));
    EXPECT_LE(code, voltsToCode(1.5));
    EXPECT_EQ(code, signalCode(noise, n, 123.0)) << "depends on n only";
    differences += code != signalCode(other, n, 0.0);
  }
  // The band of 1 V spans only about 820 codes, so two seeds can give the same code now and then.
  // That is why the test does not ask for 1000 differences.
  EXPECT_GT(differences, 900);
}

}  // namespace
}  // namespace pelmor::firmware::testing
