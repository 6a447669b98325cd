// The min/max level-of-detail pyramid of a recording's two channels, kept as the panel drains:
// level 0 holds the lowest and highest code of every bucket of `basePairs()` sample pairs, each
// level above the extremes of two buckets of the level below. A pixel column of any width is
// answered from a handful of buckets, so a full ring draws as fast as a short recording.
//
// Memory is bounded: when a recording outgrows `baseCapacity` level-0 buckets (a full ring by
// default), level 0 is dropped and the buckets double, so the pyramid of any length stays below
// 2 x baseCapacity buckets of 8 bytes. It keeps no sample itself.
//
// Threads: one thread at a time.
#pragma once

#include <pelmordrv.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace vorpane {

// The lowest and highest code of some samples; empty when it holds none.
struct CodeSpan {
  std::int16_t low = std::numeric_limits<std::int16_t>::max();
  std::int16_t high = std::numeric_limits<std::int16_t>::min();

  bool empty() const { return low > high; }
  void add(std::int16_t code) {
    if (code < low) low = code;
    if (code > high) high = code;
  }
  void add(const CodeSpan& other) {
    if (other.low < low) low = other.low;
    if (other.high > high) high = other.high;
  }
  friend bool operator==(const CodeSpan&, const CodeSpan&) = default;
};

class WaveformPyramid {
 public:
  static constexpr std::int64_t kFirstBasePairs = 16;
  // A full ring of 2,097,152 pairs at 16 pairs a bucket.
  static constexpr std::int64_t kRingBuckets = PELMOR_RING_SIZE / kFirstBasePairs;

  explicit WaveformPyramid(std::int64_t baseCapacity = kRingBuckets,
                           std::int64_t firstBasePairs = kFirstBasePairs);

  void clear();
  void append(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count);

  std::int64_t pairs() const { return pairs_; }
  // Pairs in one level-0 bucket: kFirstBasePairs until the recording outgrows the capacity.
  std::int64_t basePairs() const { return basePairs_; }
  int levelCount() const { return static_cast<int>(levels_.size()); }
  std::int64_t bucketCount(int level) const {
    return static_cast<std::int64_t>(levels_[level].size());
  }
  // Bucket `index` of `level` covers pairs [index, index + 1) x basePairs() << level.
  CodeSpan bucket(int level, int channel, std::int64_t index) const {
    return levels_[level][index].channel[channel];
  }

  // Extremes of `channel` over the pairs [first, last), widened outward to level-0 bucket
  // bounds, from at most two buckets per level.
  CodeSpan span(int channel, std::int64_t first, std::int64_t last) const;

  std::size_t memoryBytes() const;

 private:
  struct Bucket {
    CodeSpan channel[2];
  };
  void rebuildAbove(std::int64_t firstChanged);
  void coarsen();

  std::int64_t baseCapacity_;
  std::int64_t firstBasePairs_;
  std::int64_t basePairs_;
  std::int64_t pairs_ = 0;
  std::vector<std::vector<Bucket>> levels_;
};

// Pixel columns over a stretch of a recording: column c shows the pairs from
// first + c x pairsPerColumn up to the next column's first pair.
struct ColumnMapping {
  double firstPair = 0.0;
  double pairsPerColumn = 1.0;

  std::int64_t firstPairOf(int column) const;
  // The column whose pairs include `pair` (negative or past the last column when outside).
  int columnOf(std::int64_t pair) const;
};

// Extremes of `channel` for `columns` columns; empty where a column holds no recorded pair.
std::vector<CodeSpan> decimate(const WaveformPyramid& pyramid, int channel,
                               const ColumnMapping& mapping, int columns);

}  // namespace vorpane
