#include "waveform_recording.h"

#include <pelmordrv.h>

namespace vorpane {
namespace {

// CaptureState codes that a tick reports only after the trigger fired.
constexpr int kStateTriggered = PELMOR_STATE_TRIGGERED;
constexpr int kStateFull = PELMOR_STATE_FULL;

}  // namespace

void WaveformRecording::recordingStarted(const RecordingSettings& settings) {
  settings_ = settings;
  started_ = true;
  running_ = true;
  triggered_ = false;
  pyramid_.clear();
  readerError_.clear();
  if (!reader_.open(settings.path, readerError_) && readerError_.empty()) {
    readerError_ = "cannot open";
  }
  changed();
}

void WaveformRecording::samplesDrained(const std::int16_t* ch1, const std::int16_t* ch2,
                                       std::int32_t count, int captureState) {
  if (!started_) return;
  if (captureState == kStateTriggered || captureState == kStateFull) triggered_ = true;
  if (count > 0) {
    pyramid_.append(ch1, ch2, count);
    reader_.noteWritten(ch1, ch2, count);
  }
  changed();
}

void WaveformRecording::recordingEnded() {
  running_ = false;
  changed();
}

bool WaveformRecording::records(int channel) const {
  const int mode = settings_.channelMode;
  return mode == 2 || mode == channel;
}

std::optional<std::int64_t> WaveformRecording::triggerPair() const {
  if (!triggered_ || pairs() <= settings_.preTriggerLength) return std::nullopt;
  return settings_.preTriggerLength;
}

}  // namespace vorpane
