// What the waveform window shows of a panel's recordings: the settings of the last one, its
// min/max pyramid and a reader of its single samples, all fed from the panel's own drain. It
// never calls the library and never writes the file.
//
// Threads: the window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "recorded_samples_reader.h"
#include "recording_listener.h"
#include "waveform_pyramid.h"

namespace vorpane {

// Volts of a converter code: (code - 2048) / 2048 x 2.5.
inline double codeToVolts(double code) {
  return (code - 2048.0) / 2048.0 * 2.5;
}
inline double voltsToCode(double volts) {
  return volts / 2.5 * 2048.0 + 2048.0;
}

class WaveformRecording final : public RecordingListener {
 public:
  // Called after every start, drained block and end.
  void setChangeHandler(std::function<void()> handler) { onChange_ = std::move(handler); }

  void recordingStarted(const RecordingSettings& settings) override;
  void samplesDrained(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count,
                      int captureState) override;
  void recordingEnded() override;

  bool exists() const { return started_; }
  bool running() const { return running_; }
  const RecordingSettings& settings() const { return settings_; }
  std::int64_t pairs() const { return pyramid_.pairs(); }
  // Channels the recording samples (the other array holds zeros).
  bool records(int channel) const;
  // The trigger sample, once a drain tick has reported the capture triggered: the library
  // hands out exactly the pre-trigger length before it. Empty for a recording stopped before
  // its trigger came (or whose trigger came after the last tick).
  std::optional<std::int64_t> triggerPair() const;
  const WaveformPyramid& pyramid() const { return pyramid_; }
  const RecordedSamplesReader& samples() const { return reader_; }
  // Why single samples cannot be read back, empty when they can.
  const std::string& readerError() const { return readerError_; }

 private:
  void changed() {
    if (onChange_) onChange_();
  }

  RecordingSettings settings_;
  bool started_ = false;
  bool running_ = false;
  bool triggered_ = false;
  WaveformPyramid pyramid_;
  RecordedSamplesReader reader_;
  std::string readerError_;
  std::function<void()> onChange_;
};

}  // namespace vorpane
