// The unit's sampling: a sample clock, the analog inputs turned into sample words, the FIFO.
//
// Samples are made lazily: whoever looks at the FIFO first calls catchUp(now), which makes
// every sample whose tick has passed since the start (elapsed / period of them), so no thread
// runs between looks and a manual clock makes every exchange exact. A run that would push
// more words than the FIFO holds fills it, then ends with an overrun; the words stay readable.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "analog_signal.h"
#include "sample_fifo.h"

namespace pelmor::firmware {

// Status byte of command C.
inline constexpr std::uint8_t kStatusAcquiring = 0;
inline constexpr std::uint8_t kStatusOverrun = 1;
inline constexpr std::uint8_t kStatusStopped = 2;

// Clock changes of one run whose sample times are kept; older ones are forgotten.
inline constexpr std::size_t kKeptClockSegments = 4096;

inline constexpr std::uint16_t kExternalTriggerMark = 0x1000;
inline constexpr std::uint16_t kChannel2Mark = 0x8000;

enum class Edge : std::uint8_t { Rising, Falling };

using ChannelSignals = std::array<AnalogSignal, 2>;

// Owned by one UnitFirmware; same threading as its owner. The signals are passed in on every
// call that makes samples, so that the owner keeps the one copy of them.
class Acquisition {
 public:
  // Starts afresh: FIFO cleared, sample index 0. `periodPs` 0 means no clock ticks at all.
  // `channelMode` 0 gives CH1 words, 1 CH2 words, 2 a CH1 and a CH2 word per tick.
  // `triggerCode` 1 marks rising edges, 2 falling, 3 either, 0 none.
  // The clock ticks one period after the start and every period on, unless `originNs` is given:
  // then it ticks at originNs + k * period (k >= 0), the edges of a clock that runs on its own,
  // and only the ticks after `nowNs` make samples.
  void start(std::int64_t nowNs, std::uint8_t channelMode, bool externalClock,
             std::uint8_t triggerCode, std::uint64_t periodPs,
             std::optional<std::int64_t> originNs = std::nullopt);
  // Makes the samples due by now, then stops; the FIFO keeps its words.
  void stop(std::int64_t nowNs, const ChannelSignals& signals);
  void catchUp(std::int64_t nowNs, const ChannelSignals& signals);
  // A new period from now on, for a clock that changes while it runs; the samples due at the
  // old period are made first.
  void changePeriod(std::int64_t nowNs, const ChannelSignals& signals, std::uint64_t periodPs);
  // A clock of its own from now on: ticks at originNs + k * period, those after now make
  // samples. The samples due on the old clock are made first. Period 0: no ticks.
  void changeClock(std::int64_t nowNs, const ChannelSignals& signals, std::uint64_t periodPs,
                   std::int64_t originNs);
  // An edge on the external-trigger input: the next sample made after it carries the mark when
  // the edge is one the start asked for.
  void edge(std::int64_t nowNs, const ChannelSignals& signals, Edge edge);
  // Ends the run now as an overrun. False when no run is going on.
  bool overrunNow(std::int64_t nowNs, const ChannelSignals& signals);

  bool running() const { return status_ == kStatusAcquiring; }
  bool externalClock() const { return externalClock_; }
  std::uint8_t statusByte() const { return status_; }
  // When sample `index` of this run (0 = the first the run made) was taken, on the clock that
  // start() was given: the instant of its tick. Empty for a sample not made (yet) and for one
  // whose clock segment was forgotten (more than kKeptClockSegments clock changes ago).
  std::optional<std::int64_t> sampleTimeNs(std::uint64_t index) const;
  // Samples made so far in this run.
  std::uint64_t samplesMade() const { return nextIndex_; }
  std::size_t fifoWords() const { return fifo_.size(); }
  // Moves up to `count` words out of the FIFO as bytes, high byte first.
  void takeWords(std::size_t count, std::vector<std::uint8_t>& out) { fifo_.popBytes(count, out); }

 private:
  std::uint64_t dueSamples(std::int64_t nowNs) const;
  // Ticks of the current clock at or before `timeNs`.
  std::uint64_t ticksUpTo(std::int64_t timeNs) const;
  void rebase(std::int64_t nowNs, std::uint64_t periodPs, std::int64_t originNs);
  void makeSample(const ChannelSignals& signals);

  // One stretch of a run on one clock: its samples from `firstIndex` on are the ticks
  // originNs + k * periodPs for k = firstTicks, firstTicks + 1, ...
  struct ClockSegment {
    std::uint64_t firstIndex;
    std::int64_t originNs;
    std::uint64_t firstTicks;
    std::uint64_t periodPs;
  };
  static std::int64_t tickNs(const ClockSegment& segment, std::uint64_t index);

  SampleFifo fifo_;
  std::uint8_t status_ = kStatusStopped;
  std::uint8_t channelMode_ = 0;
  bool externalClock_ = false;
  std::uint8_t triggerCode_ = 0;
  bool markNext_ = false;
  std::int64_t startNs_ = 0;
  // The clock ticks at originNs_ + k * periodPs_; the samples of the ticks after baseNs_ count
  // on from baseIndex_. A clock change moves the base to its time.
  std::int64_t originNs_ = 0;
  std::int64_t baseNs_ = 0;
  std::uint64_t baseIndex_ = 0;
  std::uint64_t baseTicks_ = 0;  // ticksUpTo(baseNs_)
  std::uint64_t periodPs_ = 0;
  double baseSeconds_ = 0.0;     // signal time of sample baseIndex_
  double periodSeconds_ = 0.0;   // periodPs_ in seconds
  std::uint64_t nextIndex_ = 0;  // index n of the next sample to make
  // The run's clocks, oldest first; the last is the current one (originNs_, baseTicks_, ...).
  std::vector<ClockSegment> segments_;
  std::uint64_t forgottenBelow_ = 0;  // samples before this index have no segment kept
};

}  // namespace pelmor::firmware
