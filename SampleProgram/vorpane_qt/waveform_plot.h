// The waveform plot: both recorded channels in volts against time, drawn by hand from the
// pyramid's min/max per pixel column (or, zoomed in past its buckets, from single samples read
// back from the file), so that a full ring redraws as fast as a short recording. While a
// recording runs it follows the last few seconds; afterwards the wheel and a rubber band zoom,
// a right or middle drag pans, a double click shows the whole recording. It can also show the
// slow live trace of single conversions, clearly marked as such.
//
// Threads: the window thread only.
#pragma once

#include <QRubberBand>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "waveform_recording.h"

namespace vorpane {

// One single conversion of the live trace.
struct LivePoint {
  double seconds;
  std::uint16_t code[2];
};

class WaveformPlot final : public QWidget {
  Q_OBJECT

 public:
  // Zoomed in below this many pairs a column, single samples come from the file.
  static constexpr double kSamplesBelowPairsPerColumn = 32.0;
  static constexpr double kMinVisiblePairs = 8.0;
  static constexpr double kFollowSeconds = 5.0;
  static constexpr double kFollowPairsExternalClock = 100000.0;
  static constexpr double kLiveSeconds = 30.0;

  explicit WaveformPlot(const WaveformRecording& recording, QWidget* parent = nullptr);

  // Actual sample period for the time axis; 0 or less puts the axis in samples.
  void setSamplePeriodNs(double ns) { periodNs_ = ns; }
  double samplePeriodNs() const { return periodNs_; }

  // The recording changed (a start, a drained block, the end).
  void recordingChanged();
  // The whole recording, or the last few seconds while it runs; the full voltage range.
  void showWhole();
  void showPairs(double first, double count);
  void setVoltRange(double low, double high);
  double firstPair() const { return firstPair_; }
  double visiblePairs() const { return visiblePairs_; }
  bool following() const { return following_; }

  // The live trace of single conversions, or none.
  void setLiveTrace(const std::deque<LivePoint>* points);

  // Geometry, for the window and its tests.
  QRect plotRect() const;
  int rowOfCode(double code) const;
  double pairAtX(double x) const;
  double xOfPair(double pair) const;

  // Visible range and what lies under the cursor, as the window shows it.
  const QString& readout() const { return readout_; }

 signals:
  void viewChanged();
  void readoutChanged(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  struct Samples {
    std::int64_t first = 0;
    std::vector<std::int16_t> channel[2];
  };

  double pairsPerColumn() const;
  double followPairs() const;
  void clampView();
  void changed();
  void updateReadout(std::optional<QPoint> cursor);
  // Single samples covering the visible pairs, from the file; false when it cannot give them.
  bool loadVisibleSamples();
  QString timeText(double seconds, double span) const;
  double pairToSeconds(double pair) const;
  double timeOrigin() const;

  void paintGrid(QPainter& p, const QRect& plot);
  void paintRecording(QPainter& p, const QRect& plot);
  void paintColumns(QPainter& p, const QRect& plot, int channel);
  void paintSampleLine(QPainter& p, const QRect& plot, int channel);
  void paintLive(QPainter& p, const QRect& plot);
  void paintBanner(QPainter& p, const QRect& plot);

  const WaveformRecording& recording_;
  const std::deque<LivePoint>* live_ = nullptr;
  double periodNs_ = 0.0;
  double firstPair_ = 0.0;
  double visiblePairs_ = 1000.0;
  double voltLow_ = -2.5;
  double voltHigh_ = 2.5;
  bool following_ = true;
  Samples samples_;
  bool samplesValid_ = false;
  bool samplesFailed_ = false;

  QRubberBand* band_;
  QPoint bandOrigin_;
  std::optional<QPoint> panFrom_;
  std::optional<QPoint> cursor_;
  QString readout_;
};

}  // namespace vorpane
