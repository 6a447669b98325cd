// Filling and emptying the rings: trigger settings, arming, decoding the unit's big-endian
// sample words through the trigger detector into the rings, and draining them oldest first.
//
// Decode copies the positions, flags and settings it needs into a Chunk, works on the copy
// and publishes it when the chunk is done, all under dataLock_. The per-sample work is then a
// few comparisons on locals and one or two ring writes, and a Drain sees a whole chunk or none
// of it. After the trigger the samples go into the ring in runs without the per-sample state
// checks; the detector runs only while Armed.
#include <algorithm>
#include <cstring>
#include <new>

#include "capture_buffer.h"

namespace pelmor {
namespace {

constexpr std::uint16_t kCodeMask = 0x0FFF;
constexpr std::uint16_t kExternalTriggerMark = 0x1000;
constexpr std::uint8_t kChannel2Mark = 0x80;  // bit 15 of a word, in its high byte

constexpr TriggerType kSoftTrigger = 0;
constexpr TriggerType kExternalUpEdge = 1;
constexpr TriggerType kExternalDownEdge = 2;
constexpr TriggerType kExternalEdge = 3;
constexpr TriggerType kSignalUp = 4;
constexpr TriggerType kSignalDown = 5;
constexpr TriggerType kSignalUpper = 6;
constexpr TriggerType kSignalDowner = 7;
constexpr TriggerType kSignalInside = 8;
constexpr TriggerType kSignalOutside = 9;
constexpr TriggerType kFirstSignalType = kSignalUp;

inline std::uint16_t wordAt(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// A two-channel group is a CH1 word (mark clear) followed by a CH2 word (mark set).
inline bool groupInOrder(const std::uint8_t* g) {
  return (g[0] & kChannel2Mark) == 0 && (g[2] & kChannel2Mark) != 0;
}

inline std::int32_t advance(std::int32_t pos, std::int32_t ringSize) {
  return pos + 1 == ringSize ? 0 : pos + 1;
}

}  // namespace

struct CaptureBuffer::Chunk {
  CaptureState startState;
  CaptureState state;
  std::int32_t available;
  std::int32_t writePos;
  std::int32_t readPos;
  bool levelArmed;
  bool overflowed;
  std::int32_t ringSize;
  std::int32_t preTriggerCount;
  TriggerType triggerType;
  std::uint16_t level;
  std::uint16_t hysteresis;
  std::uint8_t triggerChannel;
  std::uint16_t* ring1;
  std::uint16_t* ring2;
  std::int64_t firstSample;    // the unit's index of the chunk's first sample
  std::int64_t triggerSample;  // the unit's index of the trigger sample; -1 before it fired
};

std::uint16_t* CaptureBuffer::allocateRing(std::size_t entries) {
  return new (std::nothrow) std::uint16_t[entries];
}

CaptureBuffer::RingAllocator CaptureBuffer::ringAllocator_ = &CaptureBuffer::allocateRing;

bool PreTriggerCountValid(std::int32_t preTriggerCount) {
  return preTriggerCount >= 0 && preTriggerCount <= kMaxPreTriggerCount;
}

bool TriggerLevelsValid(TriggerType type, std::int32_t level, std::int32_t hysteresis) {
  const auto within = [](std::int32_t value, std::int32_t high) {
    return value >= 0 && value <= high;
  };
  switch (type) {
    case kSignalUp:
      return within(hysteresis, kMaxHysteresis) && within(level, kMaxCode) && level >= hysteresis;
    case kSignalDown:
      return within(hysteresis, kMaxHysteresis) && within(level, kMaxCode) &&
             level + hysteresis <= kMaxCode;
    case kSignalUpper:
    case kSignalDowner:
      return within(level, kMaxCode);
    case kSignalInside:
    case kSignalOutside:
      return within(level, kZeroVoltCode);
    default:
      return true;
  }
}

ResultCode CaptureBuffer::SetTrigger(std::int32_t preTriggerCount, std::uint16_t hysteresis,
                                     std::uint16_t level, TriggerType triggerType) {
  const CaptureState state = state_.load();
  if (state == CaptureState::Broken) return kInternalError;
  if (state == CaptureState::Armed || state == CaptureState::Triggered) return kBusy;
  if (!PreTriggerCountValid(preTriggerCount)) return kParameterError;
  if (!TriggerLevelsValid(triggerType, level, hysteresis)) return kParameterError;
  // Client threads may set the trigger at once; each set of four values lands whole.
  std::lock_guard<std::mutex> lock(*dataLock_);
  preTriggerCount_ = preTriggerCount;
  hysteresis_ = hysteresis;
  level_ = level;
  triggerType_ = triggerType;
  return kSuccess;
}

ResultCode CaptureBuffer::CheckArm(ChannelMode channelMode, std::uint8_t triggerChannel,
                                   std::int32_t ringSize) const {
  if (state_.load() == CaptureState::Broken) return kInternalError;
  if (channelMode > kBothChannels) return kParameterError;
  std::lock_guard<std::mutex> lock(*dataLock_);
  // A signal trigger must examine a channel that is recorded; types above 9 count as signal
  // types here too.
  if (triggerType_ >= kFirstSignalType) {
    const bool recorded =
        channelMode == kBothChannels ? triggerChannel <= 1 : triggerChannel == channelMode;
    if (!recorded) return kParameterError;
  }
  if (ringSize < 1 || ringSize > kRingSize || ringSize <= preTriggerCount_) {
    return kParameterError;
  }
  return kSuccess;
}

bool CaptureBuffer::AllocateRings(ChannelMode channelMode, std::int32_t ringSize, Rings& rings) {
  rings = Rings{};
  if (ringSize < 1) return false;
  const auto entries = static_cast<std::size_t>(ringSize);
  if (channelMode != kChannel2Only) {
    rings.ch1.reset(ringAllocator_(entries));
    if (!rings.ch1) return false;
  }
  if (channelMode != kChannel1Only) {
    rings.ch2.reset(ringAllocator_(entries));
    if (!rings.ch2) return false;
  }
  return true;
}

ResultCode CaptureBuffer::Arm(ChannelMode channelMode, std::uint8_t triggerChannel,
                              std::int32_t ringSize) {
  if (const ResultCode checked = CheckArm(channelMode, triggerChannel, ringSize);
      checked != kSuccess) {
    return checked;
  }
  Rings rings;
  if (!AllocateRings(channelMode, ringSize, rings)) return kInternalError;
  return Arm(channelMode, triggerChannel, ringSize, std::move(rings));
}

ResultCode CaptureBuffer::Arm(ChannelMode channelMode, std::uint8_t triggerChannel,
                              std::int32_t ringSize, Rings rings) {
  if (const ResultCode checked = CheckArm(channelMode, triggerChannel, ringSize);
      checked != kSuccess) {
    return checked;
  }
  // Rings of another mode or size would be written past their end.
  const bool fit = (channelMode != kChannel2Only) == (rings.ch1 != nullptr) &&
                   (channelMode != kChannel1Only) == (rings.ch2 != nullptr);
  if (!fit) return kInternalError;
  std::unique_ptr<std::uint16_t[]> ring1 = std::move(rings.ch1);
  std::unique_ptr<std::uint16_t[]> ring2 = std::move(rings.ch2);

  std::lock_guard<std::mutex> lock(*dataLock_);
  // Only the rings of this mode may remain, and the positions must lie inside them even if
  // the caller skipped Reset; after a Reset both are already so.
  ring1_ = std::move(ring1);
  ring2_ = std::move(ring2);
  ringSize_ = ringSize;
  writePos_ = 0;
  readPos_ = 0;
  available_.store(0, std::memory_order_release);
  channelMode_ = channelMode;
  triggerChannel_ = triggerChannel;
  state_.store(CaptureState::Armed, std::memory_order_release);
  return kSuccess;
}

inline void CaptureBuffer::Detect(Chunk& chunk, std::uint16_t word) const {
  bool fires = softTriggerRequested_.load(std::memory_order_relaxed);
  if (!fires) {
    const int code = word & kCodeMask;
    const int level = chunk.level;
    const int hysteresis = chunk.hysteresis;
    const int distance = code > kZeroVoltCode ? code - kZeroVoltCode : kZeroVoltCode - code;
    switch (chunk.triggerType) {
      case kExternalUpEdge:
      case kExternalDownEdge:
      case kExternalEdge:
        fires = (word & kExternalTriggerMark) != 0;
        break;
      case kSignalUp:
        if (chunk.levelArmed) {
          fires = code > level;
        } else if (code <= level - hysteresis) {
          chunk.levelArmed = true;
        }
        break;
      case kSignalDown:
        if (chunk.levelArmed) {
          fires = code < level;
        } else if (code >= level + hysteresis) {
          chunk.levelArmed = true;
        }
        break;
      case kSignalUpper:
        fires = code >= level;
        break;
      case kSignalDowner:
        fires = code <= level;
        break;
      case kSignalInside:
        fires = distance <= level;
        break;
      case kSignalOutside:
        fires = distance >= level;
        break;
      case kSoftTrigger:
      default:
        break;
    }
  }
  if (!fires) return;
  // The history older than the last preTriggerCount samples is given up; the sample that
  // fired is stored next, right after them.
  chunk.state = CaptureState::Triggered;
  chunk.readPos = chunk.writePos - chunk.preTriggerCount;
  if (chunk.readPos < 0) chunk.readPos += chunk.ringSize;
  chunk.available = chunk.preTriggerCount;
}

inline CaptureBuffer::StoreResult CaptureBuffer::Store(Chunk& chunk, std::uint16_t ch1,
                                                       std::uint16_t ch2) {
  if (chunk.overflowed) return StoreResult::Full;
  switch (chunk.state) {
    case CaptureState::Armed:
      break;
    case CaptureState::Triggered:
      if (chunk.available >= chunk.ringSize) {
        // The unread samples stay intact; this one and the rest of its chunk are dropped.
        chunk.overflowed = true;
        return StoreResult::Full;
      }
      break;
    default:
      return StoreResult::Stored;  // not recording: nothing is kept
  }
  if (chunk.ring1 != nullptr) chunk.ring1[chunk.writePos] = ch1 & kCodeMask;
  if (chunk.ring2 != nullptr) chunk.ring2[chunk.writePos] = ch2 & kCodeMask;
  chunk.writePos = advance(chunk.writePos, chunk.ringSize);
  if (chunk.available < chunk.ringSize) {
    ++chunk.available;
  } else {
    // A full history: the write replaced the oldest held sample.
    chunk.readPos = advance(chunk.readPos, chunk.ringSize);
  }
  return StoreResult::Stored;
}

// Stores up to sampleCount samples after the trigger; the caller has made sure they fit.
// Stops early only at a two-channel group out of order. Answers how many were stored.
template <bool kPairs>
inline std::int32_t CaptureBuffer::StoreRun(Chunk& chunk, const std::uint8_t* bytes,
                                            std::int32_t sampleCount) {
  std::int32_t stored = 0;
  while (stored < sampleCount) {
    const std::int32_t span = std::min(sampleCount - stored, chunk.ringSize - chunk.writePos);
    const std::uint8_t* src = bytes + stored * (kPairs ? 4 : 2);
    std::int32_t k = 0;
    if constexpr (kPairs) {
      std::uint16_t* out1 = chunk.ring1 + chunk.writePos;
      std::uint16_t* out2 = chunk.ring2 + chunk.writePos;
      for (; k < span; ++k) {
        const std::uint8_t* g = src + 4 * k;
        if (!groupInOrder(g)) break;
        out1[k] = wordAt(g) & kCodeMask;
        out2[k] = wordAt(g + 2) & kCodeMask;
      }
    } else {
      std::uint16_t* out = (chunk.ring1 != nullptr ? chunk.ring1 : chunk.ring2) + chunk.writePos;
      for (; k < span; ++k) out[k] = wordAt(src + 2 * k) & kCodeMask;
    }
    chunk.writePos += k;
    if (chunk.writePos == chunk.ringSize) chunk.writePos = 0;
    chunk.available += k;
    stored += k;
    if (k < span) break;
  }
  return stored;
}

template <bool kPairs>
ResultCode CaptureBuffer::DecodeWords(Chunk& chunk, const std::uint8_t* bytes,
                                      std::int32_t sampleCount) {
  // A copy whose address never leaves this function lives in registers across the loop; the
  // ring writes could otherwise alias it.
  Chunk c = chunk;
  auto finish = [&](ResultCode result) {
    chunk = c;
    return result;
  };
  constexpr std::int32_t kStride = kPairs ? 4 : 2;
  std::int32_t i = 0;
  while (i < sampleCount) {
    if (c.state == CaptureState::Triggered && !c.overflowed && c.available < c.ringSize) {
      const std::int32_t room = c.ringSize - c.available;
      i += StoreRun<kPairs>(c, bytes + i * kStride, std::min(sampleCount - i, room));
      if (i == sampleCount) break;
      // The run stopped at a group out of order or at a full ring: the step below says which.
    }

    const std::uint8_t* p = bytes + i * kStride;
    std::uint16_t ch1 = wordAt(p);
    std::uint16_t ch2 = ch1;
    std::uint16_t examined = ch1;
    if constexpr (kPairs) {
      if (!groupInOrder(p)) {
        c.state = CaptureState::OrderError;
        return finish(kOrderError);
      }
      ch2 = wordAt(p + 2);
      if (c.triggerChannel != 0) examined = ch2;
    }
    if (c.state == CaptureState::Armed && c.available >= c.preTriggerCount) {
      Detect(c, examined);
      if (c.state == CaptureState::Triggered) c.triggerSample = c.firstSample + i;
    }
    if (Store(c, ch1, ch2) == StoreResult::Full) {
      c.state = CaptureState::Full;
      return finish(kMemoryOverflow);
    }
    ++i;
  }
  return finish(kSuccess);
}

ResultCode CaptureBuffer::Decode(const std::uint8_t* bytes, std::int32_t byteCount) {
  if (!dataLock_) return kInternalError;
  const CaptureState state = state_.load(std::memory_order_acquire);
  if (state == CaptureState::Idle || state == CaptureState::Full) return kNotStarted;

  std::lock_guard<std::mutex> lock(*dataLock_);
  if (byteCount <= 0 || bytes == nullptr) return kSuccess;
  Chunk chunk = OpenChunk();
  // Whole words (whole CH1/CH2 groups) only: a trailing partial one is never read.
  const ResultCode result = channelMode_ == kBothChannels
                                ? DecodeWords<true>(chunk, bytes, byteCount / 4)
                                : DecodeWords<false>(chunk, bytes, byteCount / 2);
  CloseChunk(chunk);
  samplesDecoded_ += channelMode_ == kBothChannels ? byteCount / 4 : byteCount / 2;
  return result;
}

CaptureBuffer::Chunk CaptureBuffer::OpenChunk() const {
  const CaptureState state = state_.load(std::memory_order_acquire);
  return Chunk{
      .startState = state,
      .state = state,
      .available = available_.load(std::memory_order_relaxed),
      .writePos = writePos_,
      .readPos = readPos_,
      .levelArmed = levelArmed_,
      .overflowed = overflowed_,
      .ringSize = ringSize_,
      .preTriggerCount = preTriggerCount_,
      .triggerType = triggerType_,
      .level = level_,
      .hysteresis = hysteresis_,
      .triggerChannel = triggerChannel_,
      .ring1 = ring1_.get(),
      .ring2 = ring2_.get(),
      .firstSample = samplesDecoded_,
      .triggerSample = triggerSample_.load(std::memory_order_relaxed),
  };
}

void CaptureBuffer::CloseChunk(const Chunk& chunk) {
  writePos_ = chunk.writePos;
  readPos_ = chunk.readPos;
  levelArmed_ = chunk.levelArmed;
  overflowed_ = chunk.overflowed;
  // The count goes out before the state (see GetAvailable). A state that changed meanwhile can
  // only be Ended from MarkEnded, and that one stays.
  available_.store(chunk.available, std::memory_order_release);
  triggerSample_.store(chunk.triggerSample, std::memory_order_release);
  if (chunk.state != chunk.startState) {
    CaptureState expected = chunk.startState;
    state_.compare_exchange_strong(expected, chunk.state, std::memory_order_acq_rel);
  }
}

void CaptureBuffer::Drain(std::uint16_t* ch1, std::uint16_t* ch2, std::int32_t* count) {
  if (count == nullptr) return;
  const std::int32_t capacity = *count;
  *count = 0;
  if (!dataLock_) return;
  // Nothing leaves while the pre-trigger history fills.
  if (state_.load(std::memory_order_acquire) == CaptureState::Armed) return;
  std::lock_guard<std::mutex> lock(*dataLock_);
  if (state_.load(std::memory_order_acquire) == CaptureState::Armed) return;  // armed meanwhile
  if (capacity <= 0 || ch1 == nullptr || ch2 == nullptr) return;
  *count = ReadPairs(ch1, ch2, capacity);
}

std::int32_t CaptureBuffer::ReadPairs(std::uint16_t* ch1, std::uint16_t* ch2,
                                      std::int32_t capacity) {
  const std::int32_t available = available_.load(std::memory_order_relaxed);
  const std::int32_t take = std::min(capacity, available);
  std::int32_t done = 0;
  while (done < take) {
    const std::int32_t span = std::min(take - done, ringSize_ - readPos_);
    const auto bytes = static_cast<std::size_t>(span) * sizeof(std::uint16_t);
    // A channel that is not recorded reads as 0.
    if (ring1_) {
      std::memcpy(ch1 + done, ring1_.get() + readPos_, bytes);
    } else {
      std::fill_n(ch1 + done, span, std::uint16_t{0});
    }
    if (ring2_) {
      std::memcpy(ch2 + done, ring2_.get() + readPos_, bytes);
    } else {
      std::fill_n(ch2 + done, span, std::uint16_t{0});
    }
    readPos_ += span;
    if (readPos_ == ringSize_) readPos_ = 0;
    done += span;
  }
  available_.store(available - take, std::memory_order_release);
  return take;
}

}  // namespace pelmor
