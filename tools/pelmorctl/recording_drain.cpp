#include "recording_drain.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "pelmordrv.h"
#include "stop_request.h"

namespace pelmorctl {
namespace {

constexpr int kDrainIntervalMs = 100;

const char* stateName(std::uint8_t state) {
  switch (state) {
    case PELMOR_STATE_IDLE:
      return "idle";
    case PELMOR_STATE_ARMED:
      return "waiting for the trigger";
    case PELMOR_STATE_TRIGGERED:
      return "recording";
    case PELMOR_STATE_FULL:
      return "ring full";
    case PELMOR_STATE_BROKEN:
      return "broken";
    case PELMOR_STATE_ORDER_ERROR:
      return "order error";
    case PELMOR_STATE_ENDED:
      return "ended";
    default:
      return "unknown";
  }
}

bool recordingRuns(std::uint8_t state) {
  return state == PELMOR_STATE_ARMED || state == PELMOR_STATE_TRIGGERED;
}

// The two arrays a drain fills, allocated once for the whole recording. Used by the drain's
// thread only.
class DrainArrays {
 public:
  DrainArrays() : ch1_(PELMOR_RING_SIZE), ch2_(PELMOR_RING_SIZE) {}

  // Drains up to the ring size into the file, keeping to the line limit. Answers the library's
  // result; sets `writeFailed` when the file refused a write.
  int drainInto(std::int16_t id, SampleFile& file, std::optional<std::int64_t> lineLimit,
                bool& writeFailed) {
    std::int32_t count = PELMOR_RING_SIZE;
    const int result = PELMOR_Get_Data(id, ch1_.data(), ch2_.data(), &count);
    if (result != 0) return result;
    std::int64_t keep = count;
    if (lineLimit) keep = std::clamp<std::int64_t>(*lineLimit - file.lines(), 0, count);
    if (!file.append(ch1_.data(), ch2_.data(), static_cast<std::int32_t>(keep))) writeFailed = true;
    return 0;
  }

 private:
  std::vector<std::int16_t> ch1_;
  std::vector<std::int16_t> ch2_;
};

// One status line, rewritten in place, while standard error is a terminal. Drain's thread only.
class Progress {
 public:
  Progress() : shown_(isatty(STDERR_FILENO) == 1) {}
  void show(std::uint8_t state, std::int64_t lines) {
    if (shown_)
      std::fprintf(stderr, "\r%lld samples written, %s   ", static_cast<long long>(lines),
                   stateName(state));
  }
  void finish() {
    if (shown_) std::fputc('\n', stderr);
  }

 private:
  bool shown_;
};

}  // namespace

DrainResult drainRecording(std::int16_t id, SampleFile& file,
                           std::optional<std::int64_t> lineLimit) {
  DrainArrays arrays;
  Progress progress;
  DrainResult result;
  bool writeFailed = false;
  for (;;) {
    waitUnlessStopped(kDrainIntervalMs);
    if (stopRequested()) {
      result.end = DrainEnd::StopRequested;
      break;
    }
    std::uint8_t state = 0;
    std::int32_t ready = 0;
    if (const int code = PELMOR_Get_Status(id, &state, &ready); code != 0) {
      result.end = DrainEnd::LibraryFailed;
      result.failedCode = code;
      break;
    }
    result.sawFull = result.sawFull || state == PELMOR_STATE_FULL;
    result.sawOrderError = result.sawOrderError || state == PELMOR_STATE_ORDER_ERROR;
    if (const int code = arrays.drainInto(id, file, lineLimit, writeFailed); code != 0) {
      result.end = DrainEnd::LibraryFailed;
      result.failedCode = code;
      break;
    }
    if (writeFailed || !file.flush()) {
      result.end = DrainEnd::WriteFailed;
      break;
    }
    progress.show(state, file.lines());
    if (lineLimit && file.lines() >= *lineLimit) {
      result.end = DrainEnd::LimitReached;
      break;
    }
    // The state was read before the drain: once it says over, everything it counted is drained.
    if (!recordingRuns(state)) {
      result.end = DrainEnd::EndedByItself;
      break;
    }
  }
  // The unit is stopped and the rest drained whatever ended the loop: what the library holds
  // is still the user's data, even when the unit has gone and the stop cannot reach it.
  result.stopCode = PELMOR_Ad_Stop(id);
  if (!writeFailed) {
    result.finalDrainCode = arrays.drainInto(id, file, lineLimit, writeFailed);
    if (writeFailed) result.end = DrainEnd::WriteFailed;
  }
  progress.finish();
  return result;
}

}  // namespace pelmorctl
