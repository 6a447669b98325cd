#include "acquisition.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace pelmor::firmware {

void Acquisition::start(std::int64_t nowNs, std::uint8_t channelMode, bool externalClock,
                        std::uint8_t triggerCode, std::uint64_t periodPs,
                        std::optional<std::int64_t> originNs) {
  fifo_.clear();
  status_ = kStatusAcquiring;
  channelMode_ = channelMode;
  externalClock_ = externalClock;
  triggerCode_ = triggerCode;
  markNext_ = false;
  startNs_ = nowNs;
  nextIndex_ = 0;
  segments_.clear();
  forgottenBelow_ = 0;
  rebase(nowNs, periodPs, originNs.value_or(nowNs));
  baseSeconds_ = 0.0;
}

void Acquisition::rebase(std::int64_t nowNs, std::uint64_t periodPs, std::int64_t originNs) {
  baseNs_ = nowNs;
  baseIndex_ = nextIndex_;
  originNs_ = originNs;
  periodPs_ = periodPs;
  periodSeconds_ = static_cast<double>(periodPs) * 1e-12;
  baseTicks_ = ticksUpTo(nowNs);
  // A segment on which no sample was made is replaced: its successor starts at the same index.
  if (!segments_.empty() && segments_.back().firstIndex == baseIndex_) segments_.pop_back();
  if (segments_.size() == kKeptClockSegments) {
    segments_.erase(segments_.begin());
    forgottenBelow_ = segments_.front().firstIndex;
  }
  segments_.push_back({baseIndex_, originNs_, baseTicks_, periodPs_});
}

std::int64_t Acquisition::tickNs(const ClockSegment& segment, std::uint64_t index) {
  // Sample n is the tick after the first firstTicks + (n - firstIndex) ones since the origin.
  const std::uint64_t ticksBefore = segment.firstTicks + (index - segment.firstIndex);
  return segment.originNs + static_cast<std::int64_t>(static_cast<unsigned __int128>(ticksBefore) *
                                                      segment.periodPs / 1000u);
}

std::optional<std::int64_t> Acquisition::sampleTimeNs(std::uint64_t index) const {
  if (index >= nextIndex_ || index < forgottenBelow_) return std::nullopt;
  // The last segment that starts at or before the index made it.
  const auto after = std::upper_bound(
      segments_.begin(), segments_.end(), index,
      [](std::uint64_t n, const ClockSegment& segment) { return n < segment.firstIndex; });
  if (after == segments_.begin()) return std::nullopt;
  return tickNs(*std::prev(after), index);
}

std::uint64_t Acquisition::ticksUpTo(std::int64_t timeNs) const {
  if (periodPs_ == 0 || timeNs < originNs_) return 0;
  const unsigned __int128 ticks =
      static_cast<unsigned __int128>(timeNs - originNs_) * 1000u / periodPs_ + 1;
  return static_cast<std::uint64_t>(
      std::min<unsigned __int128>(ticks, std::numeric_limits<std::uint64_t>::max() / 2));
}

void Acquisition::stop(std::int64_t nowNs, const ChannelSignals& signals) {
  catchUp(nowNs, signals);
  if (running()) status_ = kStatusStopped;
}

std::uint64_t Acquisition::dueSamples(std::int64_t nowNs) const {
  if (periodPs_ == 0 || nowNs <= baseNs_) return baseIndex_;
  const std::uint64_t ticks = ticksUpTo(nowNs) - baseTicks_;
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - baseIndex_;
  return baseIndex_ + std::min(ticks, limit);
}

void Acquisition::catchUp(std::int64_t nowNs, const ChannelSignals& signals) {
  if (!running()) return;
  const std::uint64_t due = dueSamples(nowNs);
  if (due <= nextIndex_) return;
  const std::size_t wordsPerSample = channelMode_ == 2 ? 2 : 1;
  const std::uint64_t wanted = due - nextIndex_;
  // Only whole samples are made: with 5 free words and two per tick, 2 fit, and a third one due
  // means overrun. Filling the FIFO exactly does not end the run.
  const std::uint64_t fitting = fifo_.space() / wordsPerSample;
  for (std::uint64_t i = std::min(wanted, fitting); i > 0; --i) makeSample(signals);
  if (wanted > fitting) status_ = kStatusOverrun;
}

void Acquisition::makeSample(const ChannelSignals& signals) {
  const std::uint64_t n = nextIndex_++;
  const double seconds = baseSeconds_ + static_cast<double>(n - baseIndex_) * periodSeconds_;
  // The moment of the tick itself, the same on every unit that samples on the same edge.
  const std::int64_t tickAtNs = tickNs(segments_.back(), n);
  const std::uint16_t mark = markNext_ ? kExternalTriggerMark : 0;
  markNext_ = false;
  if (channelMode_ != 1) {
    fifo_.push(static_cast<std::uint16_t>(signalCode(signals[0], n, seconds, tickAtNs) | mark));
  }
  if (channelMode_ != 0) {
    fifo_.push(static_cast<std::uint16_t>(signalCode(signals[1], n, seconds, tickAtNs) | mark |
                                          kChannel2Mark));
  }
}

void Acquisition::changePeriod(std::int64_t nowNs, const ChannelSignals& signals,
                               std::uint64_t periodPs) {
  if (!running()) return;
  catchUp(nowNs, signals);
  if (!running()) return;
  rebase(nowNs, periodPs, nowNs);
  baseSeconds_ = static_cast<double>(nowNs - startNs_) * 1e-9;
}

void Acquisition::changeClock(std::int64_t nowNs, const ChannelSignals& signals,
                              std::uint64_t periodPs, std::int64_t originNs) {
  if (!running()) return;
  catchUp(nowNs, signals);
  if (!running()) return;
  rebase(nowNs, periodPs, originNs);
  // The waveforms' time of the next tick, counted from the start as before.
  const std::uint64_t next = ticksUpTo(nowNs);
  const std::int64_t nextNs =
      originNs + static_cast<std::int64_t>(static_cast<unsigned __int128>(next) * periodPs / 1000u);
  baseSeconds_ = static_cast<double>(nextNs - startNs_) * 1e-9;
}

void Acquisition::edge(std::int64_t nowNs, const ChannelSignals& signals, Edge edge) {
  if (!running()) return;
  catchUp(nowNs, signals);
  const std::uint8_t wanted = edge == Edge::Rising ? 1 : 2;
  if ((triggerCode_ & wanted) != 0) markNext_ = true;
}

bool Acquisition::overrunNow(std::int64_t nowNs, const ChannelSignals& signals) {
  catchUp(nowNs, signals);
  if (!running()) return false;
  status_ = kStatusOverrun;
  return true;
}

}  // namespace pelmor::firmware
