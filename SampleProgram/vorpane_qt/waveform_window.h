// A panel's waveform window ("波形"): the plot of the panel's recordings, fed by the panel's own
// drain through WaveformRecording, a scroll bar, a readout, "全体" (the whole recording) and the
// optional slow live view of single conversions while no recording runs. It adds a "波形" button
// below the panel's own controls and the same entry to the panel's context menu; nothing of the
// panel's form moves. Closing it only hides it; it remembers its geometry per device ID.
// It is a window of its own, transient for no other (the panel owns it): a message or the save
// dialog of the panel, modal to the panel, leaves it usable.
//
// Stable names for tests: window "waveformWindow" titled "ID = N  波形", plot "waveformPlot",
// readout "waveformReadout", buttons "waveformButton" (on the panel), "waveformWholeButton",
// check box "waveformLiveCheck", scroll bar "waveformScrollBar".
//
// Threads: the window thread only.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <deque>

#include "dev_form.h"
#include "pelmor_api.h"
#include "waveform_plot.h"
#include "waveform_recording.h"

class QCheckBox;
class QDialog;
class QLabel;
class QScrollBar;
class QTimer;

namespace vorpane {

class WaveformWindow final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kLivePeriodMs = 250;
  static constexpr std::size_t kLivePoints = 4 * 30 + 1;

  // A window that listens to `form`'s recordings; `panel` gets its button and menu entry. The
  // panel owns it and destroys it before `form`.
  WaveformWindow(const PelmorApi& api, DevForm& form, QDialog& panel);
  ~WaveformWindow() override;

  void showAndRaise();
  WaveformRecording& recording() { return recording_; }
  WaveformPlot& plot() { return *plot_; }
  bool liveRunning() const;
  void setLive(bool on);

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  // Shrinks the window to its screen's free area and brings a restored place onto it.
  void fitScreen();
  void recordingChanged();
  void takeLivePoint();
  void syncScrollBar();
  QString settingsKey() const;

  const PelmorApi& api_;
  DevForm& form_;
  WaveformRecording recording_;
  WaveformPlot* plot_;
  QScrollBar* scrollBar_;
  QLabel* readout_;
  QCheckBox* liveCheck_;
  QTimer* liveTimer_;
  QElapsedTimer liveClock_;
  std::deque<LivePoint> livePoints_;
  bool geometryRestored_ = false;
};

}  // namespace vorpane
