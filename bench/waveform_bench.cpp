// The waveform window's costs, on Qt's offscreen platform: one drained block into the pyramid,
// one redraw of the plot with 2,000 pairs and with a full ring of 2,097,152 (from the pyramid),
// one redraw zoomed in to single samples (read back from the .dat file), and the event loop's
// longest pass while a real panel records at the fastest rate (2,000 pairs every 100 ms) with
// the window open and the full ring on screen. Goals: a redraw within 16 ms, no pass of the
// loop above 50 ms. Scratch files go to $TMPDIR (or /tmp) and are removed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLayout>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dev_form_window.h"
#include "event_wait.h"
#include "recording_file.h"
#include "waveform_window.h"

namespace {

using vorpane::WaveformPlot;
using vorpane::WaveformRecording;

constexpr std::int32_t kRingPairs = 2'097'152;
constexpr std::int32_t kTickPairs = 2'000;  // one drain at the fastest clock (50 us)
constexpr int kPlotColumns = 1000;

std::string scratchPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/pelmor-bench-" +
         std::to_string(::getpid()) + "-" + name;
}

// CH1 a sine with noise, CH2 a square wave: every column holds a real span.
void signal(std::int64_t first, std::int32_t count, std::int16_t* ch1, std::int16_t* ch2) {
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int64_t n = first + i;
    ch1[i] = static_cast<std::int16_t>(2048 + 1500 * std::sin(n * 0.002) + (n * 7919 % 61) - 30);
    ch2[i] = static_cast<std::int16_t>((n / 1000) % 2 ? 3000 : 1200);
  }
}

// A recording of `pairs` pairs as the panel would hand it over, its file written alongside.
struct FedRecording {
  WaveformRecording recording;
  std::string path = scratchPath("waveform.dat");

  explicit FedRecording(std::int32_t pairs) {
    std::string error;
    auto file = vorpane::RecordingFile::create(path, error);
    vorpane::RecordingSettings settings;
    settings.samplePeriodNs = 50000;
    settings.path = path;
    recording.recordingStarted(settings);
    std::vector<std::int16_t> ch1(kTickPairs), ch2(kTickPairs);
    for (std::int32_t at = 0; at < pairs; at += kTickPairs) {
      const std::int32_t n = std::min(kTickPairs, pairs - at);
      signal(at, n, ch1.data(), ch2.data());
      file->append(ch1.data(), ch2.data(), n);
      file->flush();
      recording.samplesDrained(ch1.data(), ch2.data(), n, 2);
    }
    file->close();
    recording.recordingEnded();
  }
  ~FedRecording() { std::filesystem::remove(path); }
};

void BM_PyramidAppendOneDrain(benchmark::State& state) {
  std::vector<std::int16_t> ch1(kTickPairs), ch2(kTickPairs);
  signal(0, kTickPairs, ch1.data(), ch2.data());
  vorpane::WaveformPyramid pyramid;
  for (auto _ : state) {
    if (pyramid.pairs() + kTickPairs > kRingPairs) pyramid.clear();
    pyramid.append(ch1.data(), ch2.data(), kTickPairs);
  }
  state.SetItemsProcessed(state.iterations() * kTickPairs);
}
BENCHMARK(BM_PyramidAppendOneDrain);

// One paint of a 1,000-column plot into an image, as the window repaints.
void redraw(benchmark::State& state, std::int32_t pairs, double zoomPairs) {
  FedRecording fed(pairs);
  WaveformPlot plot(fed.recording);
  plot.setSamplePeriodNs(50000);
  plot.resize(kPlotColumns + 62, 400);
  plot.showWhole();
  if (zoomPairs > 0) plot.showPairs(pairs / 2.0, zoomPairs);
  QImage image(plot.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    fed.recording.samplesDrained(nullptr, nullptr, 0, 2);  // as a drain tick: samples reloaded
    plot.render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}

void BM_RedrawWhole(benchmark::State& state) {
  redraw(state, static_cast<std::int32_t>(state.range(0)), 0);
}
BENCHMARK(BM_RedrawWhole)->Arg(2000)->Arg(kRingPairs)->Unit(benchmark::kMillisecond);

// Zoomed to the finest view the pyramid does not serve: samples from the file every redraw.
void BM_RedrawSingleSamplesFromFile(benchmark::State& state) {
  redraw(state, kRingPairs, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_RedrawSingleSamplesFromFile)->Arg(400)->Arg(31000)->Unit(benchmark::kMillisecond);

// A library that records without end: 2,000 pairs ready at every status, as at 50 us.
namespace fake {
std::int64_t produced = 0;
std::int16_t ok1(std::int16_t) {
  return 0;
}
std::int16_t single(std::int16_t, std::uint8_t, std::uint16_t* code) {
  *code = 2048;
  return 0;
}
std::int16_t dio3(std::int16_t, std::uint8_t, std::uint8_t) {
  return 0;
}
std::int16_t dioIn(std::int16_t, std::uint8_t* levels) {
  *levels = 0;
  return 0;
}
double clock(std::int32_t ns) {
  return ns;
}
std::int16_t timerSet(std::int16_t, std::int32_t) {
  return 0;
}
std::int16_t triggerSet(std::int16_t, std::uint8_t, std::int16_t, std::int16_t, std::int32_t) {
  return 0;
}
std::int16_t start(std::int16_t, std::uint8_t, std::uint8_t, std::int32_t) {
  return 0;
}
std::int16_t status(std::int16_t, std::uint8_t* state, std::int32_t* count) {
  *state = 2;
  *count = kTickPairs;
  return 0;
}
std::int16_t data(std::int16_t, std::int16_t* ch1, std::int16_t* ch2, std::int32_t* count) {
  *count = std::min(*count, kTickPairs);
  signal(produced, *count, ch1, ch2);
  produced += *count;
  return 0;
}
void none() {}
}  // namespace fake

// Times every event the loop delivers (the outermost only): a pass of the loop is one or more.
class TimedApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (!timing || depth_ > 0) {
      ++depth_;
      const bool handled = QApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    QElapsedTimer took;
    took.start();
    ++depth_;
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    longestEventNs = std::max(longestEventNs, took.nsecsElapsed());
    if (std::getenv("WAVEFORM_BENCH_TRACE") && took.nsecsElapsed() > 10'000'000) {
      std::fprintf(stderr, "slow event %d to %s: %.1f ms\n", static_cast<int>(event->type()),
                   receiver->metaObject()->className(), took.nsecsElapsed() / 1e6);
    }
    return handled;
  }
  bool timing = false;
  qint64 longestEventNs = 0;

 private:
  int depth_ = 0;
};

class NoDialogs final : public vorpane::DialogService {
 public:
  explicit NoDialogs(std::string path) : path_(std::move(path)) {}
  void message(QWidget*, const std::string&, const std::string&, vorpane::MessageIcon) override {}
  std::optional<std::string> saveFileName(QWidget*) override { return path_; }

 private:
  std::string path_;
};

const vorpane::PelmorApi kFakeApi{
    fake::none,  fake::none,  fake::ok1,    fake::single, fake::dio3,     fake::dio3,
    fake::dioIn, fake::dioIn, fake::clock,  fake::clock,  fake::timerSet, fake::triggerSet,
    fake::start, fake::ok1,   fake::status, fake::data,   fake::ok1};

// A real panel recording from the fake library with its waveform window open, a full ring
// drained already (as fast as the drains go) and the whole recording on screen.
struct RecordingPanel {
  std::string path = scratchPath("panel.dat");
  NoDialogs dialogs{path};
  vorpane::DevFormWindow panel{kFakeApi, dialogs};
  vorpane::WaveformWindow& window = panel.waveform();

  explicit RecordingPanel(bool windowOpen = true) {
    panel.form().OpenForDevice(0);
    panel.show();
    if (windowOpen) panel.findChild<QPushButton*>("waveformButton")->click();
    window.resize(kPlotColumns + 74, 460);
    window.layout()->activate();
    panel.findChild<QPushButton*>("startButton")->click();
    while (panel.form().totalLength() < kRingPairs) panel.form().OnTimer(vorpane::kDrainTimer);
    window.plot().showPairs(0, 1e12);  // the whole recording, not the last seconds
    QApplication::processEvents();
  }
  ~RecordingPanel() {
    panel.findChild<QPushButton*>("stopButton")->click();
    std::filesystem::remove(path);
  }
};

// The whole window repainted as the screen gets it, after a drain tick.
void BM_RepaintWindowFullRing(benchmark::State& state) {
  RecordingPanel recording;
  for (auto _ : state) {
    recording.window.recording().samplesDrained(nullptr, nullptr, 0, 2);
    recording.window.repaint();
  }
}
BENCHMARK(BM_RepaintWindowFullRing)->Unit(benchmark::kMillisecond);

// Longest pass of the event loop over 10 s of recording at the fastest rate, a full ring
// already drained, the window open on the whole recording (arg 1) or closed (arg 0).
void BM_EventLoopWhileRecording(benchmark::State& state) {
  for (auto _ : state) {
    RecordingPanel recording(state.range(0) != 0);
    vorpane::DevFormWindow& panel = recording.panel;
    vorpane::WaveformWindow& window = recording.window;

    // A heartbeat every 2 ms: the longest gap between its ticks is the longest the loop was
    // busy with anything else, window repaints and drains included.
    TimedApplication& app = *static_cast<TimedApplication*>(QCoreApplication::instance());
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    std::vector<qint64> passes;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      passes.push_back(now - last);
      last = now;
    });
    heartbeat.start(2);
    app.longestEventNs = 0;
    app.timing = true;
    const std::int32_t before = panel.form().totalLength();
    QElapsedTimer run;
    run.start();
    vorpane::waitUntil([&] { return run.elapsed() >= 10000; }, 15000);
    app.timing = false;
    heartbeat.stop();
    const qint64 longest = passes.empty() ? 0 : *std::max_element(passes.begin(), passes.end());
    std::sort(passes.begin(), passes.end());
    state.counters["longest_gap_ms"] = longest / 1e6;
    state.counters["longest_event_ms"] = app.longestEventNs / 1e6;
    state.counters["p99_gap_ms"] = passes.empty() ? 0 : passes[passes.size() * 99 / 100] / 1e6;
    state.counters["drained_pairs"] = panel.form().totalLength() - before;
    state.counters["shown_pairs"] = static_cast<double>(window.recording().pairs());
  }
}
// Arg 1: the window open; arg 0: the panel alone, the reference.
BENCHMARK(BM_EventLoopWhileRecording)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TimedApplication app(argc, argv);
  QApplication::setFont(QFont("IPAPGothic", 9));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
