// The waveform view's logic without a window system: the min/max pyramid against a brute-force
// scan, the pixel-column mapping of the trigger and pre-trigger, single samples read back from
// the .dat file, and the panel's notifications (same blocks, same file, no extra library call).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "panel_fixture.h"
#include "recorded_samples_reader.h"
#include "recording_file.h"
#include "scratch_dir.h"
#include "waveform_pyramid.h"
#include "waveform_recording.h"

namespace vorpane::testing {
namespace {

// Compares the waveform code with slow models that are simple enough to trust by reading. For the
// pyramid, seeded or regular code vectors go in block by block, and its buckets, spans and pixel
// columns must equal a plain scan over the same range widened to bucket bounds. For the file
// reader, pairs are written, flushed and announced, then stretches are read back and compared with
// the source vectors. For the listener, one scripted recording is run on the fake library, and its
// file, event log and waveform state are checked against each other.
struct Samples {
  std::vector<std::int16_t> ch1, ch2;
  // Taken from CH1 alone, so both vectors must be kept at the same length.
  std::size_t size() const { return ch1.size(); }
  bool empty() const { return ch1.empty(); }
};

// The range is half-open and clipped to the vector: -3 to 2 covers codes 0 and 1. A range with
// nothing in it gives a default CodeSpan, which is also what the pyramid must return there.
CodeSpan scan(const std::vector<std::int16_t>& codes, std::int64_t first, std::int64_t last) {
  CodeSpan span;
  first = std::max<std::int64_t>(first, 0);
  last = std::min<std::int64_t>(last, static_cast<std::int64_t>(codes.size()));
  for (std::int64_t i = first; i < last; ++i) span.add(codes[i]);
  return span;
}

// The two channels take turns drawing from one generator, so their contents differ and a mixed-up
// channel shows. The same seed repeats the same data.
Samples randomCodes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> code(0, 4095);
  Samples s;
  for (std::size_t i = 0; i < n; ++i) {
    s.ch1.push_back(static_cast<std::int16_t>(code(rng)));
    s.ch2.push_back(static_cast<std::int16_t>(code(rng)));
  }
  return s;
}

// CH1 a square wave of `period` pairs between 1000 and 3000, CH2 a ramp.
Samples square(std::size_t n, std::size_t period) {
  Samples s;
  for (std::size_t i = 0; i < n; ++i) {
    // With a period of 200, pairs 0 to 99 are high and 100 to 199 low. With a period of 1, half of
    // it is 0, so CH1 stays at 1000, which the "constant" case uses.
    s.ch1.push_back(static_cast<std::int16_t>((i % period) < period / 2 ? 3000 : 1000));
    s.ch2.push_back(static_cast<std::int16_t>(i % 4096));
  }
  return s;
}

// Each level's buckets, and spans of assorted ranges, equal to a scan of the samples they cover.
void expectMatchesScan(const WaveformPyramid& pyramid, const Samples& s, unsigned seed) {
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_EQ(pyramid.pairs(), static_cast<std::int64_t>(s.size()));
  const std::vector<std::int16_t>* channels[2] = {&s.ch1, &s.ch2};
  for (int level = 0; level < pyramid.levelCount(); ++level) {
    const std::int64_t width = pyramid.basePairs() << level;
    // Rounded up, so a partial last bucket counts: 1003 pairs at width 16 give 63 buckets, the
    // last holding 11 pairs.
    ASSERT_EQ(pyramid.bucketCount(level), (static_cast<std::int64_t>(s.size()) + width - 1) / width)
        << "level " << level;
    for (std::int64_t b = 0; b < pyramid.bucketCount(level); ++b) {
      for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(pyramid.bucket(level, c, b), scan(*channels[c], b * width, (b + 1) * width))
            << "level " << level << " bucket " << b << " channel " << c;
      }
    }
  }
  // The top level is one bucket over all pairs, or no bucket when nothing was appended.
  ASSERT_EQ(pyramid.bucketCount(pyramid.levelCount() - 1), s.empty() ? 0 : 1);
  std::mt19937 rng(seed);
  const auto n = static_cast<std::int64_t>(s.size());
  // Positions reach three pairs beyond each end, so clipping is exercised on both sides.
  std::uniform_int_distribution<std::int64_t> pos(-3, n + 3);
  const std::int64_t base = pyramid.basePairs();
  for (int i = 0; i < 300; ++i) {
    std::int64_t a = pos(rng), b = pos(rng);
    if (a > b) std::swap(a, b);
    // The span is widened to level-0 bucket bounds.
    const std::int64_t lo = std::max<std::int64_t>(a, 0) / base * base;
    // With a base of 16, the range 20 to 40 becomes 16 to 48. The result may lie past the last
    // pair; scan clips it.
    const std::int64_t hi = (std::min(b, n) + base - 1) / base * base;
    for (int c = 0; c < 2; ++c) {
      ASSERT_EQ(pyramid.span(c, a, b),
                a < b && a < n && b > 0 ? scan(*channels[c], lo, hi) : CodeSpan{})
          << "[" << a << ", " << b << ") channel " << c;
    }
  }
}

TEST(WaveformPyramidTest, LevelsAndSpansEqualABruteForceScan) {
  const struct {
    const char* name;
    Samples samples;
    // Limits the level-0 buckets, not the pairs; more pairs than fit make the buckets wider.
    std::int64_t capacity;
    std::int64_t firstBase;
    std::vector<std::int32_t> blocks;  // drained block sizes, repeated until all are in
  } cases[] = {
      {"empty", {}, 64, 4, {7}},
      {"one pair", randomCodes(1, 1), 64, 4, {1}},
      {"partial last bucket", randomCodes(1003, 2), 1024, 16, {1003}},
      {"blocks across bucket bounds", randomCodes(5000, 3), 1024, 16, {1, 15, 16, 17, 2000, 3}},
      {"extremes 0 and 4095",
       [] {
         // CH2 has a single 0 at pair 500 among 2048s, so one lone extreme has to survive up to
         // the top level.
         Samples s;
         for (int i = 0; i < 999; ++i) {
           s.ch1.push_back(i % 3 == 0 ? 0 : 4095);
           s.ch2.push_back(static_cast<std::int16_t>(i == 500 ? 0 : 2048));
         }
         return s;
       }(),
       1024,
       8,
       {999}},
      {"values beyond codes",
       [] {
         // The full 16-bit range has to come back unclamped, though codes end at 4095.
         Samples s{{-32768, 32767, -1, 5}, {32767, -32768, 0, 4096}};
         return s;
       }(),
       16,
       1,
       {2, 2}},
      {"constant", square(777, 1), 1024, 16, {100}},
      {"square wave", square(4096, 200), 1024, 16, {2000}},
      // Outgrows the capacity several times: the buckets double and the memory stays bounded.
      {"coarsened odd capacity", randomCodes(20000, 4), 37, 4, {999, 1}},
      {"coarsened even capacity", randomCodes(65536 + 5, 5), 256, 16, {2048}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WaveformPyramid pyramid(c.capacity, c.firstBase);
    std::size_t at = 0;
    // Block sizes are used in rotation and the last is cut to what is left. Sizes 1, 15, 16, 17 at
    // base 16 end inside a bucket, on a bound, on the next bound and one pair past a bound. The
    // empty case appends nothing.
    for (std::size_t k = 0; at < c.samples.size(); ++k) {
      const auto n = std::min<std::size_t>(c.blocks[k % c.blocks.size()], c.samples.size() - at);
      pyramid.append(c.samples.ch1.data() + at, c.samples.ch2.data() + at,
                     static_cast<std::int32_t>(n));
      at += n;
    }
    expectMatchesScan(pyramid, c.samples, 7);
    // For 20000 pairs and a capacity of 37, a base of 512 would need 40 buckets, so the base must
    // have grown from 4 to at least 1024, which needs 20.
    EXPECT_LE(pyramid.bucketCount(0), c.capacity);
    EXPECT_GE(pyramid.basePairs(), c.firstBase);
  }
}

TEST(WaveformPyramidTest, AFullRingStaysWithinTwoMebibytesAndClearStartsAgain) {
  const Samples s = square(2097152, 1000);
  WaveformPyramid pyramid;
  for (std::size_t at = 0; at < s.size(); at += 2000) {
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(2000, s.size() - at));
    pyramid.append(s.ch1.data() + at, s.ch2.data() + at, n);
  }
  // These 2^21 pairs still fit at the first bucket width; the single pair appended below is the
  // one that forces the doubling.
  EXPECT_EQ(pyramid.basePairs(), WaveformPyramid::kFirstBasePairs);
  EXPECT_LE(pyramid.memoryBytes(), 2u * 1024 * 1024 + 64 * 1024);
  EXPECT_EQ(pyramid.span(0, 0, pyramid.pairs()), (CodeSpan{1000, 3000}));
  // One pair more: the buckets double, the memory does not grow.
  pyramid.append(s.ch1.data(), s.ch2.data(), 1);
  EXPECT_EQ(pyramid.basePairs(), 2 * WaveformPyramid::kFirstBasePairs);
  EXPECT_LE(pyramid.bucketCount(0), WaveformPyramid::kRingBuckets);
  pyramid.clear();
  EXPECT_EQ(pyramid.pairs(), 0);
  EXPECT_TRUE(pyramid.span(0, 0, 10).empty());
}

TEST(WaveformPyramidTest, DecimatedColumnsEqualAScanOfTheirPairs) {
  const Samples s = randomCodes(100000, 9);
  // 100000 pairs need 6250 buckets at base 16, far below the capacity, so the base stays 16 and
  // the literal 16s below hold.
  WaveformPyramid pyramid(1 << 20, 16);
  pyramid.append(s.ch1.data(), s.ch2.data(), static_cast<std::int32_t>(s.size()));
  const struct {
    double first;
    double perColumn;
    int columns;
  } cases[] = {{0, 100, 1000}, {0, 97.3, 1100}, {12345.5, 16, 900}, {-500, 64, 800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.perColumn);
    const ColumnMapping mapping{c.first, c.perColumn};
    // Channel index 1 is CH2, hence the scans of s.ch2 below.
    const auto columns = decimate(pyramid, 1, mapping, c.columns);
    ASSERT_EQ(columns.size(), static_cast<std::size_t>(c.columns));
    for (int col = 0; col < c.columns; ++col) {
      const std::int64_t a = mapping.firstPairOf(col), b = mapping.firstPairOf(col + 1);
      // Neighbouring columns may share a bucket: at 97.3 pairs a column, column 0 is widened to
      // end at 112 and column 1 to begin at 96. In the case starting at -500, columns 0 to 6 lie
      // wholly before pair 0 and must be empty.
      const std::int64_t lo = std::max<std::int64_t>(a, 0) / 16 * 16;
      const std::int64_t hi = (std::min<std::int64_t>(b, 100000) + 15) / 16 * 16;
      ASSERT_EQ(columns[col], b > 0 && a < 100000 && a < b ? scan(s.ch2, lo, hi) : CodeSpan{})
          << "column " << col;
    }
  }
}

TEST(WaveformPyramidTest, TriggerAndPreTriggerFallInTheirColumns) {
  const struct {
    double first;
    double perColumn;
    std::int64_t trigger;
    // At 2097.152 pairs a column, pair 2097 belongs to column 1 although the quotient is just
    // below 1, because a column begins at the whole pair at or below its edge. A trigger left of
    // the view gets a negative column, unclipped: (100 - 500) / 10 = -40.
    int expectedColumn;
  } cases[] = {
      {0, 1, 0, 0},           {0, 1, 499, 499},       {0, 2097.152, 1048576, 500},
      {0, 2097.152, 2096, 0}, {0, 2097.152, 2097, 1}, {1000, 1.5, 1002, 1},
      {-100, 10, 0, 10},      {500, 10, 100, -40},    {0, 3, 2, 0},
  };
  for (const auto& c : cases) {
    const ColumnMapping mapping{c.first, c.perColumn};
    const int column = mapping.columnOf(c.trigger);
    EXPECT_EQ(column, c.expectedColumn) << c.first << " " << c.perColumn << " " << c.trigger;
    // The column's pairs include the trigger pair; the pre-trigger pairs end before it.
    EXPECT_LE(mapping.firstPairOf(column), c.trigger);
    EXPECT_GT(mapping.firstPairOf(column + 1), c.trigger);
  }
}

class SampleFileTest : public ::testing::Test {
 protected:
  SampleFileTest() {
    dir_ = scratch_.str();
    path_ = dir_ + "/rec.dat";
  }

  // Writes `s` with the panel's own writer in the given blocks, telling `reader` of each.
  void record(const Samples& s, std::int32_t block, RecordedSamplesReader& reader) {
    std::string error;
    // The file has to exist before the reader can open it, and the reader is open from the first
    // block on, as in a live recording.
    auto file = RecordingFile::create(path_, error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(reader.open(path_, error)) << error;
    for (std::size_t at = 0; at < s.size(); at += block) {
      const auto n = static_cast<std::int32_t>(std::min<std::size_t>(block, s.size() - at));
      file->append(s.ch1.data() + at, s.ch2.data() + at, n);
      // Flushed before the reader is told, so the lines it counts are already in the file.
      ASSERT_TRUE(file->flush());
      reader.noteWritten(s.ch1.data() + at, s.ch2.data() + at, n);
    }
    ASSERT_TRUE(file->close());
  }

  pelmor::testing::ScratchDir scratch_{"vorpane-waveform-test"};
  std::string dir_;
  std::string path_;
};

TEST_F(SampleFileTest, StretchesReadBackEqualTheWrittenPairs) {
  Samples s = randomCodes(30000, 11);
  // Lines of every length: one to four digits, and values that are no codes.
  const std::int16_t odd[] = {0, 9, 10, 99, 100, 999, 1000, 4095, -1, -32768, 32767};
  // Steps of 7 and of 5 share no factor with the 11 values, so each value turns up in both
  // channels.
  for (std::size_t i = 0; i < s.size(); i += 7) s.ch1[i] = odd[i % std::size(odd)];
  for (std::size_t i = 3; i < s.size(); i += 5) s.ch2[i] = odd[i % std::size(odd)];
  // A small stride and offset table, so the table is halved several times.
  RecordedSamplesReader reader(16, 8);
  record(s, 333, reader);
  EXPECT_EQ(reader.lines(), 30000);
  // Line lengths vary, so one length counted wrongly would shift every later offset; the file size
  // exposes that.
  EXPECT_EQ(reader.bytes(), static_cast<std::int64_t>(std::filesystem::file_size(path_)));
  const struct {
    std::int64_t first, count;
  } cases[] = {{0, 1}, {0, 30000}, {29999, 1}, {4095, 2}, {12345, 678}, {30000, 0}};
  for (const auto& c : cases) {
    std::vector<std::int16_t> ch1, ch2;
    ASSERT_TRUE(reader.read(c.first, c.count, ch1, ch2)) << c.first;
    ASSERT_EQ(ch1.size(), static_cast<std::size_t>(c.count));
    for (std::int64_t i = 0; i < c.count; ++i) {
      ASSERT_EQ(ch1[i], s.ch1[c.first + i]) << c.first + i;
      ASSERT_EQ(ch2[i], s.ch2[c.first + i]) << c.first + i;
    }
  }
  std::vector<std::int16_t> ch1, ch2;
  // 29990 + 11 is 30001, one line more than there are. Reading no lines at 30000, above, is still
  // allowed.
  EXPECT_FALSE(reader.read(29990, 11, ch1, ch2)) << "past the last line";
  EXPECT_FALSE(reader.read(-1, 2, ch1, ch2));
}

TEST_F(SampleFileTest, AFileShortenedOrReplacedIsRefusedNotMisread) {
  const Samples s = randomCodes(5000, 12);
  RecordedSamplesReader reader;
  record(s, 1000, reader);
  std::filesystem::resize_file(path_, std::filesystem::file_size(path_) / 2);
  std::vector<std::int16_t> ch1, ch2;
  EXPECT_FALSE(reader.read(4000, 100, ch1, ch2));
  // Half the file still holds the first 100 lines, and the refusal just before must not spoil a
  // read that can be met.
  EXPECT_TRUE(reader.read(0, 100, ch1, ch2));
  {
    // The inner scope closes the stream, so the new text is in the file before the next read.
    std::ofstream replaced(path_, std::ios::binary | std::ios::trunc);
    replaced << "not,a\nrecording";
  }
  EXPECT_FALSE(reader.read(0, 100, ch1, ch2));
}

// The panel's notifications, through a real recording of the panel logic on the fake library.
class ListenerTest : public PanelTest {
 protected:
  // Turns each callback into a string, so one vector comparison checks kinds, values and order;
  // the pairs are formatted like the file's lines.
  struct Log final : RecordingListener {
    void recordingStarted(const RecordingSettings& s) override {
      events.push_back("start " + std::to_string(s.channelMode) + " " +
                       std::to_string(s.preTriggerLength) + " " + std::to_string(s.samplePeriodNs));
      path = s.path;
    }
    void samplesDrained(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count,
                        int state) override {
      events.push_back("block " + std::to_string(count) + " state " + std::to_string(state));
      for (std::int32_t i = 0; i < count; ++i) {
        lines << ch1[i] << ',' << ch2[i] << '\n';
      }
    }
    void recordingEnded() override { events.push_back("end"); }
    std::vector<std::string> events;
    std::ostringstream lines;
    std::string path;
  };

  ListenerTest() {
    dir_ = scratch_.str();
    view.saveAnswer = dir_ + "/rec.dat";
  }

  // Each recording goes to the same path, so the text must be fetched before the next one begins.
  std::string fileText() const {
    std::ifstream in(dir_ + "/rec.dat", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // One recording: three ticks and a stop, the library calls it made.
  std::vector<std::string> recordOnce(RecordingListener* listener) {
    // Set before the start, so that the listener hears of it.
    form.setRecordingListener(listener);
    open(0);
    view.setText(Control::PreTrigger, "5");
    view.select(Control::TriggerType, 0);
    form.OnStart();
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(form.recording());
    lib.state = 1;
    form.OnTimer(kDrainTimer);
    lib.state = 2;
    lib.addPairs(2000, 100);
    form.OnTimer(kDrainTimer);
    lib.addPairs(7, 9);
    form.OnTimer(kDrainTimer);
    // No tick follows, so these three pairs are left to the drain made by the stop. CH1 wraps
    // within them: 4094, 4095, 0.
    lib.addPairs(3, 4094);
    form.OnStop();
    return lib.calls;
  }

  pelmor::testing::ScratchDir scratch_{"vorpane-waveform-test"};
  std::string dir_;
};

TEST_F(ListenerTest, EveryBlockReachesTheListenerAndTheFileIsTheSameWithoutIt) {
  const auto callsWithout = recordOnce(nullptr);
  const std::string without = fileText();
  Log log;
  const auto callsWith = recordOnce(&log);
  EXPECT_EQ(callsWith, callsWithout) << "the view adds no library call";
  EXPECT_EQ(fileText(), without);
  EXPECT_EQ(log.lines.str(), without) << "the blocks are the lines of the file, in order";
  // The first tick reports an empty block too, and the block drained by the stop carries state -1.
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"start 2 5 100000", "block 0 state 1", "block 2000 state 2",
                                      "block 7 state 2", "block 3 state -1", "end"}));
  EXPECT_EQ(log.path, dir_ + "/rec.dat");
}

TEST_F(ListenerTest, WaveformRecordingKeepsThePyramidTriggerAndSamplesOfTheRecording) {
  WaveformRecording waveform;
  int changes = 0;
  waveform.setChangeHandler([&] { ++changes; });
  recordOnce(&waveform);
  EXPECT_FALSE(waveform.running());
  EXPECT_EQ(waveform.pairs(), 2010);
  // One change for each of the six events: the start, four blocks and the end.
  EXPECT_EQ(changes, 6);
  ASSERT_TRUE(waveform.triggerPair());
  // The pre-trigger length of 5 puts pairs 0 to 4 before the trigger, which is therefore pair 5.
  EXPECT_EQ(*waveform.triggerPair(), 5);
  EXPECT_TRUE(waveform.records(0));
  EXPECT_TRUE(waveform.records(1));
  std::vector<std::int16_t> ch1, ch2;
  // The last block begins at 2000 + 7 = 2007.
  ASSERT_TRUE(waveform.samples().read(2007, 3, ch1, ch2));
  EXPECT_EQ(ch1, (std::vector<std::int16_t>{4094, 4095, 0}));
  EXPECT_EQ(waveform.pyramid().span(0, 0, 2010), (CodeSpan{0, 4095}));
}

TEST_F(ListenerTest, ARecordingStoppedBeforeItsTriggerHasNoTriggerMark) {
  WaveformRecording waveform;
  form.setRecordingListener(&waveform);
  open(0);
  form.OnStart();
  lib.state = 1;  // armed at every tick
  form.OnTimer(kDrainTimer);
  lib.addPairs(50);
  form.OnStop();  // the whole history comes with the final drain
  EXPECT_EQ(waveform.pairs(), 50);
  // Pairs alone do not make a trigger mark: no tick here saw a state past 1, so all 50 are history
  // from before a trigger.
  EXPECT_FALSE(waveform.triggerPair());
}

}  // namespace
}  // namespace vorpane::testing
