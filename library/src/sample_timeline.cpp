#include "sample_timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelmor {
namespace {

constexpr int kSearchSteps = 100;
// Polls at each end of the timeline whose pairs bound the period.
constexpr std::size_t kPeriodPairEnds = 32;

// Sample i was taken at T0 + i·P. A poll that saw S samples taken, sent at s and answered at r,
// says T0 + S·P > s (sample S was not taken yet when the unit could first have answered) and
// T0 + (S − 1)·P ≤ r (sample S − 1 was taken before the reply arrived). For sample i that is
//   t_i > s + (i − S)·P   and   t_i ≤ r + (i − S + 1)·P.
double earliest(const std::vector<PollObservation>& polls, std::int64_t index, double period) {
  double low = -std::numeric_limits<double>::infinity();
  for (const PollObservation& p : polls) {
    low = std::max(
        low, static_cast<double>(p.sentNs) + static_cast<double>(index - p.samplesTaken) * period);
  }
  return low;
}

double latest(const std::vector<PollObservation>& polls, std::int64_t index, double period) {
  double high = std::numeric_limits<double>::infinity();
  for (const PollObservation& p : polls) {
    if (p.samplesTaken == 0) continue;  // no sample taken yet: no bound from above
    high = std::min(high, static_cast<double>(p.repliedNs) +
                              static_cast<double>(index - p.samplesTaken + 1) * period);
  }
  return high;
}

// The smallest value of a convex function (or the largest of a concave one, with `sign` -1) on
// [low, high], by ternary search.
template <typename F>
double extreme(F f, double low, double high, double sign) {
  for (int step = 0; step < kSearchSteps && high - low > 1e-9 * std::abs(high); ++step) {
    const double a = low + (high - low) / 3;
    const double b = high - (high - low) / 3;
    if (sign * f(a) <= sign * f(b)) {
      high = b;
    } else {
      low = a;
    }
  }
  return f((low + high) / 2);
}

}  // namespace

SampleTimeline::SampleTimeline() {
  polls_.reserve(kCapacity);
}

void SampleTimeline::start(double nominalPeriodNs, double tolerancePpm) {
  std::lock_guard lock(mutex_);
  polls_.clear();
  nominalPeriodNs_ = nominalPeriodNs;
  tolerance_ = tolerancePpm * 1e-6;
}

void SampleTimeline::observe(const PollObservation& poll) {
  std::lock_guard lock(mutex_);
  if (polls_.size() == kCapacity) thinLocked();
  polls_.push_back(poll);
}

void SampleTimeline::thinLocked() {
  // Keeps the first and every second one after it; the newest comes right after.
  std::size_t kept = 1;
  for (std::size_t i = 2; i < polls_.size(); i += 2) polls_[kept++] = polls_[i];
  polls_.resize(kept);
}

std::optional<SampleTimeline::PeriodRange> SampleTimeline::periodRangeLocked() const {
  PeriodRange range{0, std::numeric_limits<double>::infinity()};
  if (nominalPeriodNs_ > 0) {
    range = {nominalPeriodNs_ * (1 - tolerance_), nominalPeriodNs_ * (1 + tolerance_)};
  }
  // Polls near the start against polls near the end, the longest stretches: the samples taken
  // between two polls bound P (a poll that saw none says nothing of when sample 0 came). Every
  // pair gives true bounds; of the first and last few, the quickest round trips give the
  // tightest, so one slow reply at either end does not widen the range.
  const auto first = std::find_if(polls_.begin(), polls_.end(),
                                  [](const PollObservation& p) { return p.samplesTaken > 0; });
  std::optional<PeriodRange> measured;
  const auto early = static_cast<std::size_t>(first - polls_.begin());
  const std::size_t earlyEnd = std::min(polls_.size(), early + kPeriodPairEnds);
  const std::size_t lateBegin = polls_.size() - std::min(polls_.size(), kPeriodPairEnds);
  for (std::size_t i = early; i < earlyEnd; ++i) {
    const PollObservation& a = polls_[i];
    for (std::size_t j = std::max(lateBegin, i + 1); j < polls_.size(); ++j) {
      const PollObservation& b = polls_[j];
      const auto between = static_cast<double>(b.samplesTaken - a.samplesTaken);
      if (between - 1 <= 0) continue;
      const PeriodRange pair{static_cast<double>(b.sentNs - a.repliedNs) / (between + 1),
                             static_cast<double>(b.repliedNs - a.sentNs) / (between - 1)};
      if (!measured) {
        measured = pair;
      } else {
        measured->low = std::max(measured->low, pair.low);
        measured->high = std::min(measured->high, pair.high);
      }
    }
  }
  if (measured) {
    range.low = std::max(range.low, measured->low);
    range.high = std::min(range.high, measured->high);
  }
  if (!std::isfinite(range.high)) return std::nullopt;
  // Polls that contradict the tolerance (a clock farther off than it allows) are believed over
  // the nominal period.
  if (range.low > range.high && measured) range = *measured;
  if (range.low > range.high || range.high <= 0) return std::nullopt;
  range.low = std::max(range.low, 0.0);
  return range;
}

std::optional<SampleTime> SampleTimeline::timeOf(std::int64_t index) const {
  std::lock_guard lock(mutex_);
  const bool anySample = std::any_of(polls_.begin(), polls_.end(),
                                     [](const PollObservation& p) { return p.samplesTaken > 0; });
  if (!anySample) return std::nullopt;
  const auto range = periodRangeLocked();
  if (!range) return std::nullopt;
  // The earliest bound is convex in P and the latest concave: their extremes over the period's
  // range are the bounds of the sample's time over every (T0, P) the polls allow.
  const double low =
      extreme([&](double p) { return earliest(polls_, index, p); }, range->low, range->high, +1);
  const double high =
      extreme([&](double p) { return latest(polls_, index, p); }, range->low, range->high, -1);
  return SampleTime{(low + high) / 2, std::abs(high - low) / 2};
}

std::optional<SampleTime> SampleTimeline::period() const {
  std::lock_guard lock(mutex_);
  const auto range = periodRangeLocked();
  if (!range) return std::nullopt;
  return SampleTime{(range->low + range->high) / 2, (range->high - range->low) / 2};
}

}  // namespace pelmor
