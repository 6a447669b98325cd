// When each sample of a recording was taken, on the host's monotonic clock, from what the polls
// tell: each C reply says how many samples the unit had taken, and the reply came between the
// moment the command was sent and the moment the reply arrived. Every such poll bounds the
// time of the first sample and the period from both sides; the bounds of all polls together
// give each sample's time with an error bound that the round trips justify, nothing assumed.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace pelmor {

// One poll: the unit had taken `samplesTaken` samples at some moment in [sentNs, repliedNs].
struct PollObservation {
  std::int64_t sentNs;
  std::int64_t repliedNs;
  std::int64_t samplesTaken;
};

struct SampleTime {
  double ns;       // the middle of the times the polls allow
  double boundNs;  // the true time lies within ns ± boundNs
};

// Written by the recording's worker, read by any client thread (the lock is held for one poll's
// bookkeeping or one estimate).
class SampleTimeline {
 public:
  // Polls kept; when full, every second one is dropped (first and last kept): bounds from fewer
  // polls are looser, never wrong.
  static constexpr std::size_t kCapacity = 2048;

  SampleTimeline();

  // A new recording. `nominalPeriodNs` > 0 for the internal clock (the period the unit was set
  // to, trusted to `toleranceppm`), 0 for an external clock whose rate is measured.
  void start(double nominalPeriodNs, double tolerancePpm = 100.0);
  void observe(const PollObservation& poll);

  // The time of sample `index` (0 = the first sample the unit took in this recording); empty
  // until the polls allow a bound (a first poll with samples, and for an external clock two
  // polls some samples apart).
  std::optional<SampleTime> timeOf(std::int64_t index) const;
  // The period as measured, with its bound; empty as timeOf.
  std::optional<SampleTime> period() const;

 private:
  struct PeriodRange {
    double low;
    double high;
  };
  std::optional<PeriodRange> periodRangeLocked() const;
  void thinLocked();

  mutable std::mutex mutex_;
  std::vector<PollObservation> polls_;  // guarded by mutex_; capacity reserved once
  double nominalPeriodNs_ = 0;          // guarded by mutex_
  double tolerance_ = 0;                // guarded by mutex_
};

}  // namespace pelmor
