// Triggered recording: trigger settings, start and stop, the state and the drain of samples,
// and the soft trigger.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "capture_worker.h"
#include "clock_calc.h"
#include "device_table.h"
#include "export_guard.h"
#include "pelmordrv.h"
#include "unit_commands.h"

using namespace pelmor;

namespace {

// The public header's codes for a recording's end are the library's own.
static_assert(PELMOR_END_NONE == static_cast<int>(EndCause::None) &&
              PELMOR_END_STOPPED == static_cast<int>(EndCause::StoppedByClient) &&
              PELMOR_END_UNIT_REMOVED == static_cast<int>(EndCause::UnitRemoved) &&
              PELMOR_END_RING_FULL == static_cast<int>(EndCause::RingFull) &&
              PELMOR_END_UNIT_OVERRAN == static_cast<int>(EndCause::UnitOverran) &&
              PELMOR_END_UNIT_ENDED == static_cast<int>(EndCause::UnitEnded) &&
              PELMOR_END_EXCHANGE_FAILED == static_cast<int>(EndCause::ExchangeFailed) &&
              PELMOR_END_ORDER_ERROR == static_cast<int>(EndCause::OrderError) &&
              PELMOR_END_NOT_STARTED == static_cast<int>(EndCause::NotStarted) &&
              PELMOR_END_NO_MEMORY == static_cast<int>(EndCause::NoMemory));
static_assert(PELMOR_EXCHANGE_NOT_SENT == static_cast<int>(ExchangeFailure::NotSent) &&
              PELMOR_EXCHANGE_WRITE_FAILED == static_cast<int>(ExchangeFailure::WriteFailed) &&
              PELMOR_EXCHANGE_TIMED_OUT == static_cast<int>(ExchangeFailure::TimedOut) &&
              PELMOR_EXCHANGE_READ_FAILED == static_cast<int>(ExchangeFailure::ReadFailed) &&
              PELMOR_EXCHANGE_WRONG_LENGTH == static_cast<int>(ExchangeFailure::WrongLength) &&
              PELMOR_EXCHANGE_WRONG_CONTENT == static_cast<int>(ExchangeFailure::WrongContent));
// And the letters a failed exchange reports.
static_assert(PELMOR_END_COMMAND_POLL == unit::kPollLetter &&
              PELMOR_END_COMMAND_FETCH == unit::kFetchLetter);
// And so are its states and ring size.
static_assert(PELMOR_STATE_IDLE == static_cast<int>(CaptureState::Idle) &&
              PELMOR_STATE_ARMED == static_cast<int>(CaptureState::Armed) &&
              PELMOR_STATE_TRIGGERED == static_cast<int>(CaptureState::Triggered) &&
              PELMOR_STATE_FULL == static_cast<int>(CaptureState::Full) &&
              PELMOR_STATE_BROKEN == static_cast<int>(CaptureState::Broken) &&
              PELMOR_STATE_ORDER_ERROR == static_cast<int>(CaptureState::OrderError) &&
              PELMOR_STATE_ENDED == static_cast<int>(CaptureState::Ended) &&
              PELMOR_RING_SIZE == kRingSize);

constexpr std::int32_t kMinPeriodOneChannelNs = 50000;
constexpr std::int32_t kMinPeriodTwoChannelsNs = 100000;
constexpr std::int32_t kMaxPeriodNs = 1000000000;

bool recordingRuns(const CaptureBuffer& buffer) {
  const CaptureState state = buffer.GetState();
  return state == CaptureState::Armed || state == CaptureState::Triggered;
}

bool inRange(std::int32_t value, std::int32_t low, std::int32_t high) {
  return value >= low && value <= high;
}

bool samplePeriodValid(ChannelMode mode, std::int32_t periodNs) {
  if (mode == kChannel1Only || mode == kChannel2Only) {
    return inRange(periodNs, kMinPeriodOneChannelNs, kMaxPeriodNs);
  }
  if (mode == kBothChannels) return inRange(periodNs, kMinPeriodTwoChannelsNs, kMaxPeriodNs);
  return false;
}

// How long PELMOR_Ad_Stop lets the worker finish the exchange in hand before it ends that
// exchange: a unit that answers does so well within it.
constexpr std::chrono::milliseconds kStopGrace{250};
// How long the stop's J may wait for its answer: the stop promises to return in about a second,
// whether or not the unit answers, and a unit that answers at all does so well within it.
constexpr unsigned kStopReplyTimeoutMs = 1000;

unsigned stopReplyTimeoutMs() {
  return std::min(kStopReplyTimeoutMs, transferTimeoutMs());
}

// Every check that can refuse a start, in the order a client learns of them; nothing has been
// sent to the unit and nothing reset when one refuses.
ResultCode checkStart(const CaptureBuffer& buffer, ChannelMode mode, std::uint8_t triggerChannel,
                      std::int32_t periodNs) {
  if (recordingRuns(buffer)) return kBusy;
  if (triggerChannel > 1) return kParameterError;
  if (periodNs != 0 && !samplePeriodValid(mode, periodNs)) return kParameterError;
  return buffer.CheckArm(mode, triggerChannel, kRingSize);
}

// Tells the unit to stop again after a start that failed once the unit was started; the result
// is of no use, the start's own failure is what the client hears.
void stopUnitAgain(DeviceSlot& slot) {
  (void)unit::StopAcquisition(slot, stopReplyTimeoutMs());
}

// Copies what lies within the caller's struct (its own size field says how large it is), the
// size field aside.
template <typename T>
void copyWithin(T& caller, const T& known) {
  const std::size_t fits = std::min<std::size_t>(caller.size, sizeof known);
  std::memcpy(reinterpret_cast<unsigned char*>(&caller) + sizeof caller.size,
              reinterpret_cast<const unsigned char*>(&known) + sizeof known.size,
              fits - sizeof known.size);
}

// The host times of the recording's first sample and of its trigger sample, where the polls
// allow them.
void describeTiming(const DeviceSlot& slot, PELMOR_RecordingInfo& info) {
  info.trigger_index = -1;
  info.time_bound_ns = -1;
  const std::int64_t trigger = slot.buffer->GetTriggerSample();
  if (const auto period = slot.timeline.period()) {
    info.period_ns = period->ns;
    info.period_bound_ns = period->boundNs;
    info.time_flags |= PELMOR_TIME_PERIOD;
  }
  if (trigger < 0) return;
  const std::int64_t first = trigger - slot.buffer->GetPreTriggerCount();
  info.trigger_index = trigger - first;
  const auto firstTime = slot.timeline.timeOf(first);
  const auto triggerTime = slot.timeline.timeOf(trigger);
  if (!firstTime || !triggerTime) return;
  const std::int64_t offset = slot.realtimeOffsetNs.load();
  info.first_monotonic_ns = std::llround(firstTime->ns);
  info.trigger_monotonic_ns = std::llround(triggerTime->ns);
  info.first_realtime_ns = info.first_monotonic_ns + offset;
  info.trigger_realtime_ns = info.trigger_monotonic_ns + offset;
  info.time_bound_ns = std::llround(std::ceil(std::max(firstTime->boundNs, triggerTime->boundNs))) +
                       slot.realtimeOffsetBoundNs.load();
  info.time_flags |= PELMOR_TIME_SAMPLES;
}

// A new recording's timeline, and the wall clock's offset from the monotonic one, read between
// two monotonic readings.
void startTimeline(DeviceSlot& slot, std::int32_t periodNs) {
  std::uint8_t range = 0;
  std::uint16_t count = 0;
  const double nominal = periodNs != 0 && IntClk_Calc(periodNs, &range, &count) == kSuccess
                             ? IntClkActualPeriod(range, count)
                             : 0.0;
  slot.timeline.start(nominal);
  timespec before{};
  timespec wall{};
  timespec after{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  clock_gettime(CLOCK_REALTIME, &wall);
  clock_gettime(CLOCK_MONOTONIC, &after);
  const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  slot.realtimeOffsetNs.store(ns(wall) - (ns(before) + ns(after)) / 2);
  slot.realtimeOffsetBoundNs.store((ns(after) - ns(before) + 1) / 2);
}

// The caller holds slot.lifecycle.
ResultCode startRecording(DeviceSlot& slot, ChannelMode mode, std::uint8_t triggerChannel,
                          std::int32_t periodNs) {
  CaptureBuffer& buffer = *slot.buffer;
  if (const ResultCode checked = checkStart(buffer, mode, triggerChannel, periodNs);
      checked != kSuccess) {
    return checked;
  }
  // Memory is the last thing that can refuse the start; found out before the unit hears of it.
  CaptureBuffer::Rings rings;
  if (!CaptureBuffer::AllocateRings(mode, kRingSize, rings)) return kInternalError;
  // A worker that ended by itself still takes its last step; it must land before the reset,
  // never on the new recording.
  (void)slot.endWorker(kStopGrace);

  unsigned clockSource = unit::kExternalClock;
  if (periodNs != 0) {
    std::uint8_t range = 0;
    std::uint16_t count = 0;
    const ResultCode calc = IntClk_Calc(periodNs, &range, &count);
    if (calc != kSuccess) return calc;
    const ResultCode sent = unit::SetSampleClock(slot, range, count);
    if (sent != kSuccess) return sent;
    clockSource = unit::kInternalClock;
  }
  const TriggerType type = buffer.GetTriggerType();
  const unsigned externalTrigger = (type >= 1 && type <= 3) ? type : 0;
  // The unit's first sample follows the start command: the timeline begins before it goes out.
  startTimeline(slot, periodNs);

  const ResultCode started = unit::StartAcquisition(slot, mode, clockSource, externalTrigger);
  // Not started: the previous recording's unread samples stay.
  if (started != kSuccess) return started;

  buffer.Reset();
  const ResultCode armed = buffer.Arm(mode, triggerChannel, kRingSize, std::move(rings));
  // Checked before anything was sent, so only a fault of the library's own lands here.
  if (armed != kSuccess) {
    stopUnitAgain(slot);
    return armed;
  }

  // Each recording keeps its own pace: a slow recording on one unit must not slow another's.
  const std::chrono::milliseconds pollInterval = PollIntervalFor(periodNs);
  try {
    slot.startWorker([&slot, pollInterval] { CaptureWorker(slot, pollInterval); });
  } catch (const std::system_error&) {
    // Nothing will read the unit: stop it, and end the recording so that a new one may start.
    slot.run.store(0);
    stopUnitAgain(slot);
    buffer.MarkEnded();
    return kInternalError;
  }
  RaiseToTimeCriticalPriority(slot.thread);
  return kSuccess;
}

}  // namespace

extern "C" {

PELMOR_API int16_t PELMOR_Trigger_Set(int16_t id, uint8_t type, int16_t level, int16_t hysteresis,
                                      int32_t preTriggerCount) {
  return guardExport([&] {
    DeviceSlot* slot = nullptr;
    const ResultCode result = CheckLoadedIdAndPresent(id, slot);
    if (result != kSuccess) return result;
    std::lock_guard turn(slot->lifecycle);
    if (recordingRuns(*slot->buffer)) return kBusy;
    if (!TriggerLevelsValid(type, level, hysteresis)) return kParameterError;
    if (!PreTriggerCountValid(preTriggerCount)) return kParameterError;
    // Fails after the checks above only for a broken buffer, which the next start reports.
    (void)slot->buffer->SetTrigger(preTriggerCount, static_cast<std::uint16_t>(hysteresis),
                                   static_cast<std::uint16_t>(level), type);
    return kSuccess;
  });
}

PELMOR_API int16_t PELMOR_Ad_Start(int16_t id, uint8_t channelMode, uint8_t triggerChannel,
                                   int32_t periodNs) {
  return guardExport([&] {
    DeviceSlot* slot = nullptr;
    const ResultCode result = CheckLoadedIdAndPresent(id, slot);
    if (result != kSuccess) return result;
    std::lock_guard turn(slot->lifecycle);
    return startRecording(*slot, channelMode, triggerChannel, periodNs);
  });
}

PELMOR_API int16_t PELMOR_Ad_Stop(int16_t id) {
  return guardExport([&] {
    DeviceSlot* slot = nullptr;
    const ResultCode result = CheckLoadedIdAndPresent(id, slot);
    if (result != kSuccess) return result;
    std::lock_guard turn(slot->lifecycle);
    // The worker ends first, so that J does not wait behind an exchange of a unit that has
    // stopped answering; the samples it stored stay drainable.
    slot->requestStop();
    (void)slot->endWorker(kStopGrace);
    slot->buffer->RecordEnd({EndCause::StoppedByClient});
    slot->buffer->MarkEnded();
    return unit::StopAcquisition(*slot, stopReplyTimeoutMs());
  });
}

PELMOR_API int16_t PELMOR_Get_Status(int16_t id, uint8_t* state, int32_t* count) {
  return guardExport([&] {
    DeviceSlot* slot = nullptr;
    const ResultCode result = CheckLoadedAndId(id, slot);
    if (result != kSuccess) return result;
    if (state == nullptr || count == nullptr) return kParameterError;
    *state = static_cast<uint8_t>(slot->buffer->GetState());
    *count = slot->buffer->GetAvailable();
    return kSuccess;
  });
}

PELMOR_API int16_t PELMOR_Get_Data(int16_t id, int16_t* ch1, int16_t* ch2, int32_t* count) {
  return guardExport([&] {
    DeviceSlot* slot = nullptr;
    const ResultCode result = CheckLoadedAndId(id, slot);
    if (result != kSuccess) return result;
    if (ch1 == nullptr || ch2 == nullptr || count == nullptr) return kParameterError;
    // Codes are 0..4095, so the signed entries hold them unchanged.
    slot->buffer->Drain(reinterpret_cast<std::uint16_t*>(ch1),
                        reinterpret_cast<std::uint16_t*>(ch2), count);
    return kSuccess;
  });
}

PELMOR_API int16_t PELMOR_Recording_Info(int16_t id, PELMOR_RecordingInfo* info) {
  return guardExport([&] {
    DeviceSlot* slot = nullptr;
    const ResultCode result = CheckLoadedAndId(id, slot);
    if (result != kSuccess) return result;
    if (info == nullptr || info->size < sizeof info->size) return kParameterError;
    const RecordingEnd end = slot->buffer->GetEnd();
    PELMOR_RecordingInfo known{};
    known.state = static_cast<std::uint8_t>(slot->buffer->GetState());
    known.end_cause = static_cast<std::uint8_t>(end.cause);
    known.end_command = static_cast<std::uint8_t>(end.command);
    known.end_failure = static_cast<std::uint8_t>(end.how);
    known.unit_status = end.unitStatus;
    describeTiming(*slot, known);
    copyWithin(*info, known);
    return kSuccess;
  });
}

PELMOR_API int16_t PELMOR_Sample_Time(int16_t id, int64_t index, PELMOR_SampleTime* time) {
  return guardExport([&] {
    DeviceSlot* slot = nullptr;
    const ResultCode result = CheckLoadedAndId(id, slot);
    if (result != kSuccess) return result;
    if (time == nullptr || time->size < sizeof time->size) return kParameterError;
    const std::int64_t trigger = slot->buffer->GetTriggerSample();
    if (trigger < 0) return kNotStarted;
    const auto at = slot->timeline.timeOf(trigger - slot->buffer->GetPreTriggerCount() + index);
    if (!at) return kNotStarted;
    PELMOR_SampleTime known{};
    known.monotonic_ns = std::llround(at->ns);
    known.realtime_ns = known.monotonic_ns + slot->realtimeOffsetNs.load();
    known.bound_ns = std::llround(std::ceil(at->boundNs)) + slot->realtimeOffsetBoundNs.load();
    copyWithin(*time, known);
    return kSuccess;
  });
}

PELMOR_API int16_t PELMOR_SoftTrigger(int16_t id) {
  return guardExport([&] {
    DeviceSlot* slot = nullptr;
    const ResultCode result = CheckLoadedIdAndPresent(id, slot);
    if (result != kSuccess) return result;
    slot->buffer->RequestSoftTrigger();
    return kSuccess;
  });
}

}  // extern "C"
