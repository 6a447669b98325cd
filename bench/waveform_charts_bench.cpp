// Why the waveform plot is painted by hand: the same redraws with Qt Charts, a chart of two
// line series in a 1,000-column chart view, rendered into an image. Fed the pyramid's min/max
// per column (2 points a column, what the hand-painted plot draws) and fed a full ring as it is
// (2,097,152 points a series).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QImage>
#include <QLineSeries>
#include <QValueAxis>
#include <cmath>
#include <vector>

#include "waveform_pyramid.h"

namespace {

constexpr std::int32_t kRingPairs = 2'097'152;
constexpr int kColumns = 1000;

struct Ring {
  std::vector<std::int16_t> ch1, ch2;
  vorpane::WaveformPyramid pyramid;
  Ring() : ch1(kRingPairs), ch2(kRingPairs) {
    for (std::int64_t n = 0; n < kRingPairs; ++n) {
      ch1[n] = static_cast<std::int16_t>(2048 + 1500 * std::sin(n * 0.002) + (n * 7919 % 61) - 30);
      ch2[n] = static_cast<std::int16_t>((n / 1000) % 2 ? 3000 : 1200);
    }
    pyramid.append(ch1.data(), ch2.data(), kRingPairs);
  }
};

const Ring& ring() {
  static const Ring instance;
  return instance;
}

struct Chart {
  QChart* chart = new QChart;
  QLineSeries* series[2] = {new QLineSeries, new QLineSeries};
  QChartView view{chart};
  QImage image{kColumns + 100, 400, QImage::Format_ARGB32_Premultiplied};

  Chart() {
    auto* x = new QValueAxis;
    auto* y = new QValueAxis;
    x->setRange(0, kRingPairs);
    y->setRange(-2.5, 2.5);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (QLineSeries* s : series) {
      chart->addSeries(s);
      s->attachAxis(x);
      s->attachAxis(y);
    }
    chart->legend()->hide();
    view.resize(image.size());
  }
  void render() {
    // QGraphicsView::render takes a painter; the widget's own render() paints as the screen does.
    static_cast<QWidget&>(view).render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
};

double volts(std::int16_t code) {
  return (code - 2048) / 2048.0 * 2.5;
}

void BM_QtChartsMinMaxColumns(benchmark::State& state) {
  Chart chart;
  const vorpane::ColumnMapping mapping{0.0, double(kRingPairs) / kColumns};
  for (auto _ : state) {
    for (int c = 0; c < 2; ++c) {
      const auto spans = vorpane::decimate(ring().pyramid, c, mapping, kColumns);
      QList<QPointF> points;
      points.reserve(2 * kColumns);
      for (int col = 0; col < kColumns; ++col) {
        const double x = mapping.firstPairOf(col);
        points.append({x, volts(spans[col].low)});
        points.append({x, volts(spans[col].high)});
      }
      chart.series[c]->replace(points);
    }
    chart.render();
  }
}
BENCHMARK(BM_QtChartsMinMaxColumns)->Unit(benchmark::kMillisecond);

void BM_QtChartsFullRingPoints(benchmark::State& state) {
  Chart chart;
  for (auto _ : state) {
    for (int c = 0; c < 2; ++c) {
      const auto& codes = c == 0 ? ring().ch1 : ring().ch2;
      QList<QPointF> points;
      points.reserve(kRingPairs);
      for (std::int32_t n = 0; n < kRingPairs; ++n) points.append({double(n), volts(codes[n])});
      chart.series[c]->replace(points);
    }
    chart.render();
  }
}
BENCHMARK(BM_QtChartsFullRingPoints)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
