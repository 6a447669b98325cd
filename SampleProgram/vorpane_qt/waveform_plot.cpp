#include "waveform_plot.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace vorpane {
namespace {

const QColor kBackground(16, 20, 24);
const QColor kGrid(58, 64, 72);
const QColor kAxisText(200, 204, 210);
const QColor kChannelColors[2] = {QColor(240, 208, 32), QColor(48, 200, 240)};
const QColor kTrigger(230, 60, 60);
const QColor kPreTrigger(255, 255, 255, 24);
const QColor kBannerText(255, 160, 40);
constexpr int kLeftMargin = 52;
constexpr int kRightMargin = 10;
constexpr int kTopMargin = 22;
constexpr int kBottomMargin = 30;
constexpr int kMinBoxRowsForVolts = 12;

// 1, 2 or 5 times a power of ten, near span / target.
double niceStep(double span, double target) {
  const double raw = span / target;
  if (!(raw > 0.0) || !std::isfinite(raw)) return 1.0;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / magnitude;
  return (norm < 1.5 ? 1.0 : norm < 3.5 ? 2.0 : norm < 7.5 ? 5.0 : 10.0) * magnitude;
}

QString number(double value, int decimals) {
  if (std::abs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0.0;  // no "-0.00"
  return QString::number(value, 'f', std::max(decimals, 0));
}

}  // namespace

WaveformPlot::WaveformPlot(const WaveformRecording& recording, QWidget* parent)
    : QWidget(parent), recording_(recording), band_(new QRubberBand(QRubberBand::Rectangle, this)) {
  setObjectName("waveformPlot");
  setMouseTracking(true);
  setMinimumSize(320, 200);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setToolTip(tr("Wheel: zoom   drag: zoom to the box   right drag: pan   double click: whole"));
}

QRect WaveformPlot::plotRect() const {
  return rect().adjusted(kLeftMargin, kTopMargin, -kRightMargin, -kBottomMargin);
}

double WaveformPlot::pairsPerColumn() const {
  return visiblePairs_ / std::max(plotRect().width(), 1);
}

int WaveformPlot::rowOfCode(double code) const {
  const QRect plot = plotRect();
  const double fraction = (voltHigh_ - codeToVolts(code)) / (voltHigh_ - voltLow_);
  return plot.top() + static_cast<int>(std::lround(fraction * (plot.height() - 1)));
}

double WaveformPlot::pairAtX(double x) const {
  return firstPair_ + (x - plotRect().left()) * pairsPerColumn();
}

double WaveformPlot::xOfPair(double pair) const {
  return plotRect().left() + (pair - firstPair_) / pairsPerColumn();
}

double WaveformPlot::followPairs() const {
  if (periodNs_ <= 0.0) return kFollowPairsExternalClock;
  return std::max(kMinVisiblePairs, std::floor(kFollowSeconds * 1e9 / periodNs_));
}

double WaveformPlot::timeOrigin() const {
  const auto trigger = recording_.triggerPair();
  return trigger ? static_cast<double>(*trigger) : 0.0;
}

double WaveformPlot::pairToSeconds(double pair) const {
  return (pair - timeOrigin()) * periodNs_ * 1e-9;
}

void WaveformPlot::clampView() {
  const double total = static_cast<double>(recording_.pairs());
  if (following_) {
    visiblePairs_ = recording_.running() ? followPairs() : std::max(total, kMinVisiblePairs);
    firstPair_ = std::max(0.0, total - visiblePairs_);
    return;
  }
  visiblePairs_ = std::clamp(visiblePairs_, kMinVisiblePairs, std::max(total, kMinVisiblePairs));
  firstPair_ = std::clamp(firstPair_, 0.0, std::max(0.0, total - visiblePairs_));
}

void WaveformPlot::changed() {
  clampView();
  update();
  updateReadout(cursor_);
  emit viewChanged();
}

void WaveformPlot::recordingChanged() {
  samplesValid_ = false;
  samplesFailed_ = false;
  if (recording_.running() && recording_.pairs() == 0) {
    following_ = true;  // a new recording: follow it
  }
  changed();
}

void WaveformPlot::showWhole() {
  following_ = true;
  voltLow_ = -2.5;
  voltHigh_ = 2.5;
  changed();
}

void WaveformPlot::showPairs(double first, double count) {
  following_ = false;
  firstPair_ = first;
  visiblePairs_ = count;
  changed();
}

void WaveformPlot::setVoltRange(double low, double high) {
  if (high - low < 0.001) return;
  voltLow_ = std::max(low, -2.6);
  voltHigh_ = std::min(high, 2.6);
  changed();
}

void WaveformPlot::setLiveTrace(const std::deque<LivePoint>* points) {
  live_ = points;
  update();
  updateReadout(cursor_);
}

bool WaveformPlot::loadVisibleSamples() {
  const auto total = recording_.pairs();
  const auto first =
      std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(firstPair_)) - 1, 0);
  const auto last = std::min<std::int64_t>(
      static_cast<std::int64_t>(std::ceil(firstPair_ + visiblePairs_)) + 1, total);
  if (first >= last) return false;
  const auto held = static_cast<std::int64_t>(samples_.channel[0].size());
  if (samplesValid_ && samples_.first <= first && samples_.first + held >= last) return true;
  if (samplesFailed_) return false;
  samples_.first = first;
  samplesValid_ =
      recording_.samples().read(first, last - first, samples_.channel[0], samples_.channel[1]);
  samplesFailed_ = !samplesValid_;
  return samplesValid_;
}

// --- Painting ------------------------------------------------------------------------------

void WaveformPlot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kBackground);
  const QRect plot = plotRect();
  if (live_) {
    paintGrid(p, plot);
    paintLive(p, plot);
  } else {
    paintRecording(p, plot);
  }
  paintBanner(p, plot);
}

QString WaveformPlot::timeText(double value, double span) const {
  if (periodNs_ <= 0.0 && !live_) return QString::number(std::llround(value));
  const double a = std::abs(span);
  const double scale = a < 1e-3 ? 1e6 : a < 1.0 ? 1e3 : 1.0;
  const char* unit = a < 1e-3 ? " µs" : a < 1.0 ? " ms" : " s";
  const double step = niceStep(a * scale, 8.0);
  const int decimals = static_cast<int>(std::ceil(-std::log10(step))) + 1;
  return number(value * scale, std::clamp(decimals, 0, 6)) + QString::fromUtf8(unit);
}

void WaveformPlot::paintGrid(QPainter& p, const QRect& plot) {
  p.setPen(kGrid);
  p.drawRect(plot.adjusted(0, 0, -1, -1));
  p.setFont(font());
  // Volts.
  const double vStep = niceStep(voltHigh_ - voltLow_, 10.0);
  const int vDecimals = std::max(0, static_cast<int>(std::ceil(-std::log10(vStep))));
  for (double v = std::ceil(voltLow_ / vStep) * vStep; v <= voltHigh_ + vStep * 1e-6; v += vStep) {
    const int y = rowOfCode(voltsToCode(v));
    p.setPen(kGrid);
    p.drawLine(plot.left(), y, plot.right(), y);
    p.setPen(kAxisText);
    const QString label = number(v, vDecimals);
    p.drawText(QRect(0, y - 8, kLeftMargin - 6, 16), Qt::AlignRight | Qt::AlignVCenter, label);
  }
  p.save();
  p.translate(10, plot.center().y());
  p.rotate(-90);
  p.drawText(QRect(-30, -10, 60, 20), Qt::AlignCenter, "V");
  p.restore();
  // Time (or samples): from the left edge to the right edge of the plot.
  double t0 = 0.0, t1 = 0.0;
  if (live_) {
    t0 = -kLiveSeconds;
  } else if (periodNs_ > 0.0) {
    t0 = pairToSeconds(firstPair_);
    t1 = pairToSeconds(firstPair_ + visiblePairs_);
  } else {
    t0 = firstPair_ - timeOrigin();
    t1 = t0 + visiblePairs_;
  }
  const double span = t1 - t0;
  const double tStep = live_ ? 5.0 : niceStep(span, std::max(2.0, plot.width() / 110.0));
  for (double t = std::ceil(t0 / tStep) * tStep; t <= t1 + tStep * 1e-6; t += tStep) {
    const int x = plot.left() + static_cast<int>(std::lround((t - t0) / span * plot.width()));
    p.setPen(kGrid);
    p.drawLine(x, plot.top(), x, plot.bottom());
    p.setPen(kAxisText);
    p.drawText(QRect(x - 50, plot.bottom() + 3, 100, 14), Qt::AlignHCenter | Qt::AlignTop,
               timeText(t, span));
  }
  p.setPen(kAxisText);
  const QString axis = live_ || periodNs_ > 0.0 ? tr("time") : tr("samples (external clock)");
  p.drawText(QRect(plot.left(), plot.bottom() + 15, plot.width(), 14), Qt::AlignRight, axis);
}

void WaveformPlot::paintRecording(QPainter& p, const QRect& plot) {
  if (recording_.exists()) {
    const auto trigger = recording_.triggerPair();
    if (trigger) {
      const double x0 = std::max<double>(xOfPair(0), plot.left());
      const double x1 = std::min<double>(xOfPair(static_cast<double>(*trigger)), plot.right() + 1);
      if (x1 > x0) p.fillRect(QRectF(x0, plot.top(), x1 - x0, plot.height()), kPreTrigger);
    }
  }
  paintGrid(p, plot);
  if (!recording_.exists()) return;
  p.save();
  p.setClipRect(plot);
  // The trigger mark lies under the traces.
  if (const auto trigger = recording_.triggerPair()) {
    const double pair = static_cast<double>(*trigger);
    const double x =
        pairsPerColumn() >= 1.0
            ? plot.left() + ColumnMapping{firstPair_, pairsPerColumn()}.columnOf(*trigger)
            : xOfPair(pair + 0.5);
    if (x >= plot.left() && x <= plot.right()) {
      p.setPen(QPen(kTrigger, 1, Qt::DashLine));
      p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
      p.setPen(kTrigger);
      p.drawText(QPointF(x + 3, plot.top() + 12), "T");
    }
  }
  for (int channel = 0; channel < 2; ++channel) {
    if (!recording_.records(channel)) continue;
    if (pairsPerColumn() >= 1.0) {
      paintColumns(p, plot, channel);
    } else {
      paintSampleLine(p, plot, channel);
    }
  }
  p.restore();
}

void WaveformPlot::paintColumns(QPainter& p, const QRect& plot, int channel) {
  const ColumnMapping mapping{firstPair_, pairsPerColumn()};
  const int columns = plot.width();
  std::vector<CodeSpan> spans;
  if (pairsPerColumn() < kSamplesBelowPairsPerColumn && loadVisibleSamples()) {
    spans.resize(columns);
    const auto& codes = samples_.channel[channel];
    const std::int64_t held = static_cast<std::int64_t>(codes.size());
    for (int c = 0; c < columns; ++c) {
      const std::int64_t a = std::max(mapping.firstPairOf(c) - samples_.first, std::int64_t{0});
      const std::int64_t b = std::min(mapping.firstPairOf(c + 1) - samples_.first, held);
      for (std::int64_t i = a; i < b; ++i) spans[c].add(codes[i]);
    }
  } else {
    spans = decimate(recording_.pyramid(), channel, mapping, columns);
  }
  // One-pixel-wide rectangles: the raster engine fills them row by row far faster than it
  // rasterises vertical lines pixel by pixel.
  const QColor color = kChannelColors[channel];
  std::optional<std::pair<int, int>> previous;  // top and bottom row of the last column drawn
  for (int c = 0; c < columns; ++c) {
    if (spans[c].empty()) {
      previous.reset();
      continue;
    }
    const int top = rowOfCode(spans[c].high);
    const int bottom = rowOfCode(spans[c].low);
    int from = top, to = bottom;
    // Join the previous column, so that a step is one vertical line.
    if (previous) {
      from = std::min(from, previous->second);
      to = std::max(to, previous->first);
    }
    p.fillRect(plot.left() + c, from, 1, to - from + 1, color);
    previous = std::make_pair(top, bottom);
  }
}

void WaveformPlot::paintSampleLine(QPainter& p, const QRect& plot, int channel) {
  if (!loadVisibleSamples()) {
    // No single samples: the finest buckets, as columns.
    paintColumns(p, plot, channel);
    return;
  }
  const auto& codes = samples_.channel[channel];
  QPolygonF line;
  line.reserve(static_cast<int>(codes.size()));
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const double pair = static_cast<double>(samples_.first + static_cast<std::int64_t>(i));
    line << QPointF(xOfPair(pair + 0.5), rowOfCode(codes[i]));
  }
  p.setPen(QPen(kChannelColors[channel], 1));
  p.drawPolyline(line);
  if (1.0 / pairsPerColumn() >= 6.0) {
    p.setBrush(kChannelColors[channel]);
    for (const QPointF& point : line) p.drawRect(QRectF(point.x() - 2, point.y() - 2, 4, 4));
    p.setBrush(Qt::NoBrush);
  }
}

void WaveformPlot::paintLive(QPainter& p, const QRect& plot) {
  if (live_->empty()) return;
  const double now = live_->back().seconds;
  p.save();
  p.setClipRect(plot);
  for (int channel = 0; channel < 2; ++channel) {
    QPolygonF line;
    for (const LivePoint& point : *live_) {
      const double x =
          plot.left() + (point.seconds - now + kLiveSeconds) / kLiveSeconds * plot.width();
      line << QPointF(x, rowOfCode(point.code[channel]));
    }
    p.setPen(QPen(kChannelColors[channel], 1));
    p.setBrush(kChannelColors[channel]);
    p.drawPolyline(line);
    for (const QPointF& point : line) p.drawEllipse(point, 2.0, 2.0);
  }
  p.restore();
}

void WaveformPlot::paintBanner(QPainter& p, const QRect& plot) {
  int x = plot.left();
  const int y = 4;
  for (int channel = 0; channel < 2; ++channel) {
    if (!live_ && recording_.exists() && !recording_.records(channel)) continue;
    p.fillRect(x, y + 5, 14, 3, kChannelColors[channel]);
    p.setPen(kAxisText);
    p.drawText(QRect(x + 18, y, 40, 14), Qt::AlignLeft | Qt::AlignVCenter,
               channel == 0 ? "CH1" : "CH2");
    x += 60;
  }
  QString text;
  QColor color = kAxisText;
  if (live_) {
    text = tr("ライブ: 単発変換 (約 4 点/秒) — 記録ではありません");
    color = kBannerText;
  } else if (!recording_.exists()) {
    text = tr("記録はまだありません — パネルの Start で始まります");
  } else {
    text = (recording_.running() ? tr("記録中 %1 点") : tr("記録 %1 点 (停止)"))
               .arg(QLocale(QLocale::English).toString(static_cast<qlonglong>(recording_.pairs())));
    if (recording_.running() && following_) text += tr("  直近 %1 秒").arg(kFollowSeconds);
    if (samplesFailed_ || !recording_.readerError().empty()) {
      text += tr("  (単一サンプルをファイルから読めません: %1 点ごとの最小/最大)")
                  .arg(recording_.pyramid().basePairs());
      color = kBannerText;
    }
  }
  p.setPen(color);
  p.drawText(QRect(x + 10, y, plot.right() - x - 10, 14), Qt::AlignLeft | Qt::AlignVCenter, text);
}

// --- Readout -------------------------------------------------------------------------------

void WaveformPlot::updateReadout(std::optional<QPoint> cursor) {
  QString text;
  const QRect plot = plotRect();
  if (live_) {
    text = tr("ライブ表示 (単発変換)");
    if (cursor && plot.contains(*cursor)) {
      const double volts = voltHigh_ - (cursor->y() - plot.top()) / double(plot.height() - 1) *
                                           (voltHigh_ - voltLow_);
      text += tr("   カーソル %1 V").arg(number(volts, 3));
    }
  } else if (recording_.exists()) {
    const double span = periodNs_ > 0.0 ? visiblePairs_ * periodNs_ * 1e-9 : visiblePairs_;
    auto at = [&](double pair) {
      return periodNs_ > 0.0 ? timeText(pairToSeconds(pair), span)
                             : QString::number(std::llround(pair - timeOrigin()));
    };
    text = tr("表示 %1 … %2").arg(at(firstPair_), at(firstPair_ + visiblePairs_));
    if (cursor && plot.contains(*cursor)) {
      const double pair = pairAtX(cursor->x() + 0.5);
      const double volts = voltHigh_ - (cursor->y() - plot.top()) / double(plot.height() - 1) *
                                           (voltHigh_ - voltLow_);
      text += tr("   カーソル t = %1  %2 V").arg(at(pair), number(volts, 3));
      const auto index = static_cast<std::int64_t>(std::floor(pair));
      if (pairsPerColumn() < kSamplesBelowPairsPerColumn && loadVisibleSamples() &&
          index >= samples_.first &&
          index < samples_.first + static_cast<std::int64_t>(samples_.channel[0].size())) {
        text += tr("   #%1").arg(index);
        for (int channel = 0; channel < 2; ++channel) {
          if (!recording_.records(channel)) continue;
          text +=
              QString("  CH%1 %2 V")
                  .arg(channel + 1)
                  .arg(number(codeToVolts(samples_.channel[channel][index - samples_.first]), 4));
        }
      }
    }
  }
  if (text != readout_) {
    readout_ = text;
    emit readoutChanged(readout_);
  }
}

// --- Mouse ---------------------------------------------------------------------------------

void WaveformPlot::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  samplesValid_ = false;
  changed();
}

void WaveformPlot::wheelEvent(QWheelEvent* event) {
  if (live_ || !recording_.exists()) return;
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0.0) return;
  const double x = event->position().x();
  const double anchor = pairAtX(x);
  const double count = visiblePairs_ * std::pow(1.25, -steps);
  following_ = false;
  visiblePairs_ = count;
  clampView();
  firstPair_ = anchor - (x - plotRect().left()) * pairsPerColumn();
  changed();
  event->accept();
}

void WaveformPlot::mousePressEvent(QMouseEvent* event) {
  if (live_ || !recording_.exists()) return;
  if (event->button() == Qt::LeftButton) {
    bandOrigin_ = event->position().toPoint();
    band_->setGeometry(QRect(bandOrigin_, QSize()));
    band_->show();
  } else if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
    panFrom_ = event->position().toPoint();
  }
}

void WaveformPlot::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  cursor_ = at;
  if (band_->isVisible()) band_->setGeometry(QRect(bandOrigin_, at).normalized());
  if (panFrom_) {
    const QPoint delta = at - *panFrom_;
    panFrom_ = at;
    following_ = false;
    firstPair_ -= delta.x() * pairsPerColumn();
    const double voltsPerRow = (voltHigh_ - voltLow_) / std::max(plotRect().height() - 1, 1);
    if (voltHigh_ - voltLow_ < 5.0) {
      const double shift = std::clamp(delta.y() * voltsPerRow, -2.6 - voltLow_, 2.6 - voltHigh_);
      voltLow_ += shift;
      voltHigh_ += shift;
    }
    changed();
    return;
  }
  updateReadout(cursor_);
}

void WaveformPlot::mouseReleaseEvent(QMouseEvent* event) {
  panFrom_.reset();
  if (event->button() != Qt::LeftButton || !band_->isVisible()) return;
  band_->hide();
  const QRect box = QRect(bandOrigin_, event->position().toPoint()).normalized() & plotRect();
  if (box.width() < 5 && box.height() < 5) return;
  const QRect plot = plotRect();
  auto voltsAt = [&](int y) {
    return voltHigh_ - (y - plot.top()) / double(plot.height() - 1) * (voltHigh_ - voltLow_);
  };
  // A box of a few rows is a time zoom only.
  if (box.height() >= kMinBoxRowsForVolts) {
    const double high = voltsAt(box.top());
    const double low = voltsAt(box.bottom());
    voltLow_ = std::max(low, -2.6);
    voltHigh_ = std::min(high, 2.6);
  }
  if (box.width() >= 5) {
    showPairs(pairAtX(box.left()), box.width() * pairsPerColumn());
  } else {
    changed();
  }
}

void WaveformPlot::mouseDoubleClickEvent(QMouseEvent*) {
  band_->hide();
  showWhole();
}

void WaveformPlot::leaveEvent(QEvent*) {
  cursor_.reset();
  updateReadout(cursor_);
}

}  // namespace vorpane
