// The waveform window's costs, on Qt's offscreen platform: one drained block into the pyramid,
// one redraw of the plot with 2,000 pairs and with a full ring of 2,097,152 (from the pyramid),
// one redraw zoomed in to single samples (read back from the .dat file), and the event loop's
// longest pass while a real panel records at the fastest rate (2,000 pairs every 100 ms) with
// the window open and the full ring on screen, and at a Stop with a full ring still to write.
// Goals: a redraw within 16 ms, no pass of the loop above 50 ms. Scratch files go to $TMPDIR (or
// /tmp) and are removed.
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
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dev_form_window.h"
#include "event_loop_passes.h"
#include "event_wait.h"
#include "recording_file.h"
#include "waveform_window.h"

namespace {

using vorpane::WaveformPlot;
using vorpane::WaveformRecording;
using vorpane::bench::LoopPasses;
using vorpane::bench::NoDialogs;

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

// A library that records without end: 2,000 pairs ready at every status, as at 50 us. After a
// stop with `ringAtStop` set, the final drain finds a full ring.
namespace fake {
std::int64_t produced = 0;
bool ringAtStop = false;
bool stopped = false;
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
  stopped = false;
  return 0;
}
std::int32_t leftAtStop = 0;  // what the drains after a stop still find
std::int16_t stop(std::int16_t) {
  stopped = true;
  leftAtStop = ringAtStop ? kRingPairs : kTickPairs;
  return 0;
}
std::int16_t status(std::int16_t, std::uint8_t* state, std::int32_t* count) {
  *state = 2;
  *count = kTickPairs;
  return 0;
}
qint64 finalDataNs = 0;  // the longest drain after a stop, computing its pairs
std::int16_t data(std::int16_t, std::int16_t* ch1, std::int16_t* ch2, std::int32_t* count) {
  QElapsedTimer took;
  took.start();
  *count = std::min(*count, stopped ? leftAtStop : kTickPairs);
  signal(produced, *count, ch1, ch2);
  produced += *count;
  if (stopped) {
    leftAtStop -= *count;
    finalDataNs = std::max(finalDataNs, took.nsecsElapsed());
  }
  return 0;
}
void none() {}
}  // namespace fake

const vorpane::PelmorApi kFakeApi{
    fake::none,  fake::none,  fake::ok1,    fake::single, fake::dio3,     fake::dio3,
    fake::dioIn, fake::dioIn, fake::clock,  fake::clock,  fake::timerSet, fake::triggerSet,
    fake::start, fake::stop,  fake::status, fake::data,   fake::ok1};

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
    const std::int32_t before = panel.form().totalLength();
    LoopPasses loop;
    QElapsedTimer run;
    run.start();
    vorpane::waitUntil([&] { return run.elapsed() >= 10000; }, 15000);
    loop.report(state);
    state.counters["drained_pairs"] = panel.form().totalLength() - before;
    state.counters["shown_pairs"] = static_cast<double>(window.recording().pairs());
  }
}
// Arg 1: the window open; arg 0: the panel alone, the reference.
BENCHMARK(BM_EventLoopWhileRecording)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// Stop with a full ring (2,097,152 pairs) still in the library: the longest pass of the loop
// from the click until the file is closed, and how long the tail took. The window open on the
// whole recording (arg 1) or closed (arg 0).
void BM_EventLoopAtStopWithFullRing(benchmark::State& state) {
  for (auto _ : state) {
    RecordingPanel recording(state.range(0) != 0);
    vorpane::DevFormWindow& panel = recording.panel;
    const std::int32_t before = panel.form().totalLength();
    fake::ringAtStop = true;
    LoopPasses loop;
    QElapsedTimer tail;
    tail.start();
    vorpane::bench::ClickTime click;
    fake::finalDataNs = 0;
    vorpane::bench::clickFromLoop(*panel.findChild<QPushButton*>("stopButton"), click);
    vorpane::waitUntil([&] { return tail.elapsed() > 20 && !panel.form().recording(); }, 30000);
    state.counters["tail_ms"] = tail.nsecsElapsed() / 1e6;
    loop.report(state);
    state.counters["click_ms"] = click.wallNs / 1e6;
    state.counters["click_cpu_ms"] = click.cpuNs / 1e6;
    state.counters["get_data_ms"] = fake::finalDataNs / 1e6;
    fake::ringAtStop = false;
    state.counters["tail_pairs"] = panel.form().totalLength() - before;
  }
}
BENCHMARK(BM_EventLoopAtStopWithFullRing)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vorpane::bench::runOffscreen(argc, argv);
}
