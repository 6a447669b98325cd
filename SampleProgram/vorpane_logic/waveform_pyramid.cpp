#include "waveform_pyramid.h"

#include <algorithm>
#include <cmath>

namespace vorpane {
namespace {

// Room for one more bucket, growing geometrically but never past what the level can hold, so
// that spare capacity never takes the memory past its bound.
template <typename Buckets>
void makeRoom(Buckets& buckets, std::int64_t limit) {
  if (buckets.size() < buckets.capacity()) return;
  const auto wanted = std::max<std::size_t>(16, 2 * buckets.capacity());
  buckets.reserve(std::max(buckets.size() + 1, std::min(wanted, static_cast<std::size_t>(limit))));
}

}  // namespace

WaveformPyramid::WaveformPyramid(std::int64_t baseCapacity, std::int64_t firstBasePairs)
    : baseCapacity_(std::max<std::int64_t>(baseCapacity, 2)),
      firstBasePairs_(std::max<std::int64_t>(firstBasePairs, 1)),
      basePairs_(firstBasePairs_) {
  clear();
}

void WaveformPyramid::clear() {
  levels_.assign(1, {});
  basePairs_ = firstBasePairs_;
  pairs_ = 0;
}

void WaveformPyramid::append(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count) {
  if (count <= 0) return;
  std::int64_t firstChanged = pairs_ / basePairs_;
  for (std::int32_t i = 0; i < count;) {
    std::vector<Bucket>& base = levels_[0];
    const std::int64_t offset = pairs_ % basePairs_;
    if (offset == 0) {
      if (static_cast<std::int64_t>(base.size()) == baseCapacity_) {
        rebuildAbove(firstChanged);
        coarsen();
        firstChanged = pairs_ / basePairs_;
        continue;
      }
      makeRoom(base, baseCapacity_);
      base.emplace_back();
    }
    Bucket& bucket = base.back();
    const std::int32_t n =
        static_cast<std::int32_t>(std::min<std::int64_t>(basePairs_ - offset, count - i));
    for (std::int32_t k = i; k < i + n; ++k) {
      bucket.channel[0].add(ch1[k]);
      bucket.channel[1].add(ch2[k]);
    }
    i += n;
    pairs_ += n;
  }
  rebuildAbove(firstChanged);
}

// Recomputes every bucket above level 0 whose children changed from `firstChanged` on.
void WaveformPyramid::rebuildAbove(std::int64_t firstChanged) {
  for (std::size_t level = 1; levels_[level - 1].size() > 1; ++level) {
    if (levels_.size() == level) levels_.emplace_back();  // before taking references
    const std::vector<Bucket>& below = levels_[level - 1];
    std::vector<Bucket>& here = levels_[level];
    const std::size_t count = (below.size() + 1) / 2;
    while (here.size() < count) {
      makeRoom(here, (baseCapacity_ >> level) + 1);
      here.emplace_back();
    }
    firstChanged /= 2;
    for (std::size_t j = static_cast<std::size_t>(firstChanged); j < here.size(); ++j) {
      Bucket merged = below[2 * j];
      if (2 * j + 1 < below.size()) {
        merged.channel[0].add(below[2 * j + 1].channel[0]);
        merged.channel[1].add(below[2 * j + 1].channel[1]);
      }
      here[j] = merged;
    }
  }
}

// Level 1 becomes level 0: buckets of twice the pairs, half as many.
void WaveformPyramid::coarsen() {
  levels_.erase(levels_.begin());
  basePairs_ *= 2;
}

CodeSpan WaveformPyramid::span(int channel, std::int64_t first, std::int64_t last) const {
  CodeSpan result;
  first = std::max<std::int64_t>(first, 0);
  last = std::min(last, pairs_);
  if (first >= last) return result;
  std::int64_t lo = first / basePairs_;
  std::int64_t hi = (last + basePairs_ - 1) / basePairs_;
  for (int level = 0; lo < hi && level < levelCount(); ++level) {
    if (lo & 1) result.add(bucket(level, channel, lo++));
    if (hi & 1) result.add(bucket(level, channel, --hi));
    lo /= 2;
    hi /= 2;
  }
  return result;
}

std::size_t WaveformPyramid::memoryBytes() const {
  std::size_t bytes = 0;
  for (const auto& level : levels_) bytes += level.capacity() * sizeof(Bucket);
  return bytes;
}

std::int64_t ColumnMapping::firstPairOf(int column) const {
  return static_cast<std::int64_t>(std::floor(firstPair + column * pairsPerColumn));
}

int ColumnMapping::columnOf(std::int64_t pair) const {
  // The largest column whose first pair is not after `pair`.
  int column =
      static_cast<int>(std::floor((static_cast<double>(pair) - firstPair) / pairsPerColumn));
  while (firstPairOf(column) > pair) --column;
  while (firstPairOf(column + 1) <= pair) ++column;
  return column;
}

std::vector<CodeSpan> decimate(const WaveformPyramid& pyramid, int channel,
                               const ColumnMapping& mapping, int columns) {
  std::vector<CodeSpan> result(static_cast<std::size_t>(std::max(columns, 0)));
  for (int c = 0; c < columns; ++c) {
    result[c] = pyramid.span(channel, mapping.firstPairOf(c), mapping.firstPairOf(c + 1));
  }
  return result;
}

}  // namespace vorpane
