// One unit's recording: trigger settings, the pre-trigger history and the post-trigger data in
// one ring per recorded channel, and the capture state that clients watch.
//
// Threads: the unit's worker thread calls Decode, GetChannelMode and MarkEnded; client threads
// call Drain, the getters and RequestSoftTrigger, and Reset, Arm and SetTrigger only while no
// worker uses the buffer (never in Armed or Triggered). state, available and the soft-trigger
// flag are atomics so that the getters may read them from any thread without dataLock; the
// trigger settings are written and read under dataLock, so that client threads may set them
// at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "recording_end.h"
#include "result_code.h"

namespace pelmor {

enum class CaptureState : std::uint8_t {
  Idle = 0,
  Armed = 1,
  Triggered = 2,
  Full = 3,
  Broken = 4,
  OrderError = 5,
  Ended = 6,
};

using ChannelMode = std::uint8_t;  // 0 = CH1 only, 1 = CH2 only, 2 = CH1 and CH2
using TriggerType = std::uint8_t;  // 0 soft, 1..3 external edges, 4..9 signal levels

inline constexpr ChannelMode kChannel1Only = 0;
inline constexpr ChannelMode kChannel2Only = 1;
inline constexpr ChannelMode kBothChannels = 2;

inline constexpr std::int32_t kRingSize = 2097152;            // entries per ring
inline constexpr std::int32_t kMaxPreTriggerCount = 1048576;  // samples kept before the trigger
inline constexpr std::uint16_t kMaxHysteresis = 41;
inline constexpr std::uint16_t kMaxCode = 4095;
inline constexpr std::uint16_t kZeroVoltCode = 2048;

// The limits of the trigger settings, the one check of them that PELMOR_Trigger_Set and
// SetTrigger share. Level and hysteresis are given widened from the caller's own 16-bit type, so
// a negative value (signed) and one above 32767 (unsigned) fail alike. Types 0 ... 3 and above 9
// use neither.
bool TriggerLevelsValid(TriggerType type, std::int32_t level, std::int32_t hysteresis);
bool PreTriggerCountValid(std::int32_t preTriggerCount);

class CaptureBuffer final {
 public:
  CaptureBuffer();
  ~CaptureBuffer();

  CaptureBuffer(const CaptureBuffer&) = delete;
  CaptureBuffer& operator=(const CaptureBuffer&) = delete;

  // A buffer whose own lock could not be had: Broken for good. std::mutex cannot fail to be
  // created, so only tests make one, to show how a broken buffer behaves.
  static std::unique_ptr<CaptureBuffer> makeBroken();

  void Reset();
  void RequestSoftTrigger();
  void MarkEnded();

  // Keeps why the recording ended; only the first cause after the start (Reset) counts, so
  // that a stop after the worker gave up does not hide why it did.
  void RecordEnd(const RecordingEnd& end);
  // Why the recording ended; cause None while it runs and before the first.
  RecordingEnd GetEnd() const;

  // The unit's index of the trigger sample (0 = the first sample it took in this recording),
  // -1 until the trigger fired. The recording handed out by Drain begins preTriggerCount
  // samples before it.
  std::int64_t GetTriggerSample() const { return triggerSample_.load(std::memory_order_acquire); }
  std::int32_t GetPreTriggerCount() const;

  CaptureState GetState() const;
  std::int32_t GetAvailable() const;  // 0 while Armed, else unread samples (pairs)
  TriggerType GetTriggerType() const;
  ChannelMode GetChannelMode() const;

  // Checks and keeps the trigger settings: 0, 8, 11 or 99.
  ResultCode SetTrigger(std::int32_t preTriggerCount, std::uint16_t hysteresis, std::uint16_t level,
                        TriggerType triggerType);
  // The checks of Arm, without arming: 0, 8 or 99. A start runs them before it talks to the
  // unit, so that a refused start changes nothing.
  ResultCode CheckArm(ChannelMode channelMode, std::uint8_t triggerChannel,
                      std::int32_t ringSize) const;
  // The rings a recording in one channel mode needs, allocated ahead of Arm, so that a start
  // learns that there is no memory for them before it talks to the unit or resets the buffer.
  struct Rings {
    std::unique_ptr<std::uint16_t[]> ch1;
    std::unique_ptr<std::uint16_t[]> ch2;
  };
  // False (and `rings` empty) when there is no memory for them.
  static bool AllocateRings(ChannelMode channelMode, std::int32_t ringSize, Rings& rings);
  // Arms with rings from AllocateRings for the same mode and size (they must have been
  // allocated for them): 0, 8 or 99.
  ResultCode Arm(ChannelMode channelMode, std::uint8_t triggerChannel, std::int32_t ringSize,
                 Rings rings);
  // Allocates the rings and starts the pre-trigger history: 0, 8 or 99 (also when the rings
  // cannot be allocated; the buffer then stays Idle).
  ResultCode Arm(ChannelMode channelMode, std::uint8_t triggerChannel, std::int32_t ringSize);
  // Detects the trigger and stores one chunk of big-endian sample words: 0, 13, 14, 15 or 99.
  ResultCode Decode(const std::uint8_t* bytes, std::int32_t byteCount);
  // Hands out up to *count pairs, oldest first; *count becomes the number written.
  void Drain(std::uint16_t* ch1, std::uint16_t* ch2, std::int32_t* count);

 private:
  struct BrokenTag {};
  explicit CaptureBuffer(BrokenTag);

  // Where Arm gets a ring of the given number of entries (new[], nullptr when there is no
  // memory). Shared by every buffer and only read by them; tests replace it through
  // CaptureBufferTestAccess, while no buffer arms, to make an allocation fail.
  using RingAllocator = std::uint16_t* (*)(std::size_t entries);
  static std::uint16_t* allocateRing(std::size_t entries);
  static RingAllocator ringAllocator_;
  friend struct CaptureBufferTestAccess;

  // Decode works on a copy of the record's positions, flags and trigger settings for one chunk
  // and publishes the result at its end (see capture_ring.cpp).
  struct Chunk;
  Chunk OpenChunk() const;
  void CloseChunk(const Chunk& chunk);
  template <bool kPairs>
  ResultCode DecodeWords(Chunk& chunk, const std::uint8_t* bytes, std::int32_t sampleCount);
  template <bool kPairs>
  std::int32_t StoreRun(Chunk& chunk, const std::uint8_t* bytes, std::int32_t sampleCount);
  void Detect(Chunk& chunk, std::uint16_t word) const;
  enum class StoreResult { Stored, Full };
  StoreResult Store(Chunk& chunk, std::uint16_t ch1, std::uint16_t ch2);
  // Copies up to `capacity` unread pairs, oldest first; answers how many. Caller holds dataLock_.
  std::int32_t ReadPairs(std::uint16_t* ch1, std::uint16_t* ch2, std::int32_t capacity);

  // Guards the rings, ringSize_, writePos_, readPos_, available_, levelArmed_ and overflowed_:
  // held by Decode for one whole chunk, by Drain for one whole call, and briefly by Reset and
  // Arm while they swap the rings. Null when the lock could not be had (Broken).
  std::unique_ptr<std::mutex> dataLock_;

  bool levelArmed_ = false;
  std::atomic<bool> softTriggerRequested_{false};
  bool overflowed_ = false;
  ChannelMode channelMode_ = 0;
  std::int32_t preTriggerCount_ = 0;
  std::uint16_t hysteresis_ = 0;
  std::uint16_t level_ = 0;
  TriggerType triggerType_ = 0;
  std::uint8_t triggerChannel_ = 0;
  std::int32_t writePos_ = 0;
  std::int32_t readPos_ = 0;
  std::atomic<std::int32_t> available_{0};
  std::int32_t ringSize_ = 0;
  std::unique_ptr<std::uint16_t[]> ring1_;
  std::unique_ptr<std::uint16_t[]> ring2_;
  std::atomic<CaptureState> state_{CaptureState::Idle};
  std::atomic<std::uint32_t> end_{0};  // a packed RecordingEnd
  std::int64_t samplesDecoded_ = 0;    // guarded by dataLock_: samples Decode has been given
  std::atomic<std::int64_t> triggerSample_{-1};
};

}  // namespace pelmor
