#include "capture_worker.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <memory>
#include <new>

#include "unit_commands.h"

namespace pelmor {
namespace {

// Words to fetch now: whole pairs in two-channel mode (an odd last word waits for the next
// poll), and no more than the read buffer holds (the rest waits too).
std::uint32_t wordsToFetch(std::uint32_t reported, ChannelMode mode) {
  std::uint32_t words = std::min(reported, kWorkerReadBufferSize / 2);
  if (mode == kBothChannels) words &= ~1u;
  return words;
}

// A unit pulled out fails its transfers a moment before its detach is reported; this long at
// most is given to the report before a failure that may be the unplugging counts as the
// exchange's own.
constexpr std::chrono::milliseconds kDetachReportGrace{500};
constexpr std::chrono::milliseconds kDetachReportLook{5};

// Why a poll or fetch that failed ends the recording: the unit went, or the exchange itself.
RecordingEnd failedExchange(DeviceSlot& slot, const unit::Failure& failure) {
  // A unit that answered, however wrongly, or let the time-out pass, is still there.
  const bool mayBeGone = failure.how == ExchangeFailure::NotSent ||
                         failure.how == ExchangeFailure::WriteFailed ||
                         failure.how == ExchangeFailure::ReadFailed;
  if (mayBeGone) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kDetachReportGrace;
    while (slot.present.load() != 0 && slot.run.load() != 0 && Clock::now() < deadline) {
      slot.run.sleepUntil(std::min(deadline, Clock::now() + kDetachReportLook));
    }
  }
  if (slot.present.load() == 0) return {EndCause::UnitRemoved};
  return {EndCause::ExchangeFailed, failure.command, failure.how};
}

RecordingEnd unitEnded(std::uint8_t status) {
  return {status == unit::kStatusOverrun ? EndCause::UnitOverran : EndCause::UnitEnded, 0,
          ExchangeFailure::None, status};
}

// Why Decode's answer ends the recording; cause None when it goes on.
RecordingEnd decodeEnd(ResultCode decoded) {
  switch (decoded) {
    case kMemoryOverflow:
      return {EndCause::RingFull};
    case kOrderError:
      return {EndCause::OrderError};
    case kNotStarted:
      return {EndCause::NotStarted};
    default:
      return {};
  }
}

class Worker {
 public:
  Worker(DeviceSlot& slot, std::chrono::milliseconds pollInterval)
      : slot_(slot),
        buffer_(*slot.buffer),
        pollInterval_(pollInterval),
        exchangeTimeoutMs_(PollExchangeTimeoutMs(pollInterval)) {}

  void run() {
    // Allocated once for the worker's life: nothing is allocated while it polls.
    std::unique_ptr<std::uint8_t[]> readBuffer(new (std::nothrow)
                                                   std::uint8_t[kWorkerReadBufferSize]);
    if (!readBuffer) return end({EndCause::NoMemory});
    slot_.sleepBetweenPolls(pollInterval_);
    unit::PollReply reply;
    if (!poll(reply)) return;
    for (;;) {
      if (reply.status != 0) return end(unitEnded(reply.status));
      const std::uint32_t words = wordsToFetch(reply.words, buffer_.GetChannelMode());
      if (words != 0 && !fetchAndDecode(readBuffer.get(), words)) return;
      // Stopped: the stopping call marks the buffer once the worker has ended.
      if (slot_.run.load() == 0) return;
      slot_.sleepBetweenPolls(pollInterval_);
      if (!poll(reply)) return;
    }
  }

 private:
  // False when the recording is over (and then ended, unless it was stopped).
  bool poll(unit::PollReply& reply) {
    unit::Failure failure;
    const std::int64_t sent = monotonicNs();
    if (unit::Poll(slot_, reply, exchangeTimeoutMs_, &failure) == kSuccess) {
      // The unit counted its samples between the command's going out and its reply's coming
      // back: every poll bounds when its samples were taken.
      slot_.timeline.observe(
          {sent, monotonicNs(), samplesFetched_ + reply.words / wordsPerSample()});
      return true;
    }
    endAfterFailure(failure);
    return false;
  }

  static std::int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::uint32_t wordsPerSample() const {
    return buffer_.GetChannelMode() == kBothChannels ? 2u : 1u;
  }

  // Fetches `words` sample words and decodes them. False when the recording is over.
  bool fetchAndDecode(std::uint8_t* readBuffer, std::uint32_t words) {
    const std::uint32_t bytes = words * 2;
    unit::Failure failure;
    if (unit::FetchSamples(slot_, readBuffer, bytes, buffer_.GetChannelMode(), exchangeTimeoutMs_,
                           &failure) != kSuccess) {
      endAfterFailure(failure);
      return false;
    }
    samplesFetched_ += words / wordsPerSample();
    const RecordingEnd decoded =
        decodeEnd(buffer_.Decode(readBuffer, static_cast<std::int32_t>(bytes)));
    if (decoded.cause == EndCause::None) return true;
    // Words out of order are what a reply meant for another command looks like.
    if (decoded.cause == EndCause::OrderError) Cmd_DoubtWaitingReplies(slot_);
    end(decoded);
    return false;
  }

  void endAfterFailure(const unit::Failure& failure) {
    // A stop ends the exchange in hand when the unit is slow to answer: that is no failure, and
    // the stopping call marks the end.
    if (slot_.run.load() == 0) return;
    const RecordingEnd why = failedExchange(slot_, failure);
    if (slot_.run.load() == 0) return;
    end(why);
  }

  void end(const RecordingEnd& why) {
    buffer_.RecordEnd(why);
    buffer_.MarkEnded();
  }

  DeviceSlot& slot_;
  CaptureBuffer& buffer_;
  const std::chrono::milliseconds pollInterval_;
  const unsigned exchangeTimeoutMs_;
  std::int64_t samplesFetched_ = 0;  // the unit's samples fetched so far in this recording
};

}  // namespace

std::chrono::milliseconds PollIntervalFor(std::int32_t samplePeriodNs) {
  if (samplePeriodNs == 0) return std::chrono::milliseconds(10);
  return std::chrono::milliseconds(std::clamp(samplePeriodNs / 1000000, 10, 500));
}

unsigned PollExchangeTimeoutMs(std::chrono::milliseconds pollInterval) {
  const auto wait = std::max<std::chrono::milliseconds::rep>(kPollExchangeMinTimeout.count(),
                                                             10 * pollInterval.count());
  return static_cast<unsigned>(std::min<std::chrono::milliseconds::rep>(wait, transferTimeoutMs()));
}

void CaptureWorker(DeviceSlot& slot, std::chrono::milliseconds pollInterval) {
  try {
    Worker(slot, pollInterval).run();
  } catch (...) {
    slot.buffer->MarkEnded();
  }
}

void RaiseToTimeCriticalPriority(std::thread& thread) {
  // Above every normally scheduled thread, below the kernel's own real-time threads.
  sched_param param{};
  param.sched_priority =
      (sched_get_priority_min(SCHED_FIFO) + sched_get_priority_max(SCHED_FIFO)) / 2;
  // Refused without the right to real-time scheduling: normal priority serves.
  (void)pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &param);
}

}  // namespace pelmor
