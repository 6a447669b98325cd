// What a panel tells an observer of its recordings (the waveform window): the start with the
// recording's settings, every block it drained (the very arrays it has just written to the file),
// and the end. The observer only reads; it never calls the library for the recording.
//
// Threads: the window thread only, from inside the panel's handlers.
#pragma once

#include <cstdint>
#include <string>

namespace vorpane {

struct RecordingSettings {
  std::int16_t deviceId = 0;
  std::uint8_t channelMode = 2;  // 0 CH1 only, 1 CH2 only, 2 both
  std::uint8_t triggerType = 0;
  std::int32_t preTriggerLength = 0;
  std::int32_t samplePeriodNs = 0;  // as passed to the library; 0 = external clock
  std::string path;                 // the .dat file, already created
};

// The capture state of a drain tick; the final drain after a stop has none.
inline constexpr int kNoCaptureState = -1;

class RecordingListener {
 public:
  virtual ~RecordingListener() = default;
  virtual void recordingStarted(const RecordingSettings& settings) = 0;
  // `count` pairs, already in the file when this is called from a drain tick; `captureState` is
  // what that tick's status reported, kNoCaptureState for the final drain.
  virtual void samplesDrained(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count,
                              int captureState) = 0;
  // The file is closed.
  virtual void recordingEnded() = 0;
};

}  // namespace vorpane
