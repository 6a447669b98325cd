#include "acquisition.h"

#include <algorithm>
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
  const std::uint64_t fitting = fifo_.space() / wordsPerSample;
  for (std::uint64_t i = std::min(wanted, fitting); i > 0; --i) makeSample(signals);
  if (wanted > fitting) status_ = kStatusOverrun;
}

void Acquisition::makeSample(const ChannelSignals& signals) {
  const std::uint64_t n = nextIndex_++;
  const double seconds = baseSeconds_ + static_cast<double>(n - baseIndex_) * periodSeconds_;
  // The moment of the tick itself, the same on every unit that samples on the same edge.
  // Sample n is the tick after the first baseTicks_ + (n - baseIndex_) ones since the origin.
  const std::uint64_t ticksBefore = baseTicks_ + (n - baseIndex_);
  const auto tickNs =
      originNs_ +
      static_cast<std::int64_t>(static_cast<unsigned __int128>(ticksBefore) * periodPs_ / 1000u);
  const std::uint16_t mark = markNext_ ? kExternalTriggerMark : 0;
  markNext_ = false;
  if (channelMode_ != 1) {
    fifo_.push(static_cast<std::uint16_t>(signalCode(signals[0], n, seconds, tickNs) | mark));
  }
  if (channelMode_ != 0) {
    fifo_.push(static_cast<std::uint16_t>(signalCode(signals[1], n, seconds, tickNs) | mark |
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
