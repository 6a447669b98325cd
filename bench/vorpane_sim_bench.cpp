// Vorpane's event loop at a Stop with a full ring, and while recording at the fastest rate,
// against the real libpelmordrv.so and a pelmor-sim of its own, on Qt's offscreen platform.
// pelmor_bench_waveform measures the same with a fake library; here the stop talks to the unit,
// the drains copy the library's capture ring, and its worker runs beside the window thread.
//
// A real panel records both channels on the unit's external clock at 150 kHz (15 times the
// fastest internal rate of two channels, so a ring fills in 14 s rather than 3.5 min), its
// timers held back so that nothing is drained, until the library holds 2,097,152 pairs: the
// ring full (the library ended the capture as it filled), or all but 100,000 of it with the
// capture still running. A fill that the unit ends early (its FIFO overran while the machine was
// busy elsewhere) is tried again, up to 3 times, and counted. Then Stop is clicked from the loop.
// Reported: the longest event and the longest gap of the loop from the click until the file is
// closed (goal: 50 ms), the whole tail, the click's own pass and in it the stop
// (PELMOR_Ad_Stop), and the final drain's calls of PELMOR_Get_Data (the longest, on the clock and
// on the CPU, and how many). Every line of the file is checked against the simulator's counter
// pattern: a lost, repeated or reordered pair fails the run. Scratch files go to $TMPDIR (or /tmp)
// and are removed.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "dev_form_window.h"
#include "event_loop_passes.h"
#include "event_wait.h"
#include "pelmor_api_loader.h"
#include "sim_process.h"
#include "waveform_window.h"

namespace {

using vorpane::bench::LoopPasses;
using vorpane::bench::NoDialogs;

constexpr std::int16_t kUnit = 0;
constexpr std::int32_t kRingPairs = 2'097'152;
// The unit's FIFO holds 32,768 words: 109 ms at this rate, a margin for a busy machine.
constexpr const char* kExtClockHz = "150000";
constexpr int kFillRetries = 3;
// One sample every 50 us: 2,000 pairs a drain tick, as at the fastest internal clock.
constexpr const char* kFastestRateHz = "20000";
// Pairs short of a full ring at which the Stop comes while the capture still runs: 0.67 s at
// 150 kHz, so the ring does not fill before the click.
constexpr std::int32_t kRunningShortOfFull = 100'000;
constexpr int kFillDeadlineMs = 60'000;
constexpr std::uint8_t kStateTriggered = 2;
constexpr std::uint8_t kStateEnded = 6;

std::string scratchPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/pelmor-bench-" +
         std::to_string(::getpid()) + "-" + name;
}

// The library's stop and drain, timed: the panel gets this table in place of the bound one.
namespace timed {
vorpane::PelmorApi library;
qint64 stopNs = 0;
// Of the drains since the last reset: the longest on the clock and its CPU, how many, the pairs.
qint64 dataNs = 0;
qint64 dataCpuNs = 0;
int dataCalls = 0;
std::int64_t dataPairs = 0;
void reset() {
  stopNs = dataNs = dataCpuNs = 0;
  dataCalls = 0;
  dataPairs = 0;
}
std::int16_t stop(std::int16_t id) {
  QElapsedTimer took;
  took.start();
  const std::int16_t result = library.Ad_Stop(id);
  stopNs = took.nsecsElapsed();
  return result;
}
std::int16_t data(std::int16_t id, std::int16_t* ch1, std::int16_t* ch2, std::int32_t* count) {
  const qint64 cpu = vorpane::bench::threadCpuNs();
  QElapsedTimer took;
  took.start();
  const std::int16_t result = library.Get_Data(id, ch1, ch2, count);
  if (took.nsecsElapsed() > dataNs) {
    dataNs = took.nsecsElapsed();
    dataCpuNs = vorpane::bench::threadCpuNs() - cpu;
  }
  ++dataCalls;
  dataPairs += *count;
  return result;
}
}  // namespace timed

// The simulator and the library bound on its bus, once for the whole run.
struct Rig {
  pelmor::testing::SimProcess sim{{"--unit", std::to_string(kUnit), "--ext-clock-hz", kExtClockHz}};
  vorpane::PelmorApi api{};
  std::string error;

  Rig() {
    if (!sim.ready()) {
      error = "pelmor-sim did not start";
      return;
    }
    // The one setting the library reads, as a user points any client at another simulator.
    ::setenv("PELMOR_SIM_BUS", sim.busName().c_str(), 1);
    std::optional<vorpane::PelmorApi> bound = vorpane::bindPelmorLibrary(PELMOR_SO_PATH, error);
    if (!bound) return;
    timed::library = *bound;
    api = *bound;
    api.Ad_Stop = timed::stop;
    api.Get_Data = timed::data;
    api.Load();
    if (!vorpane::waitUntil([&] { return api.Chk(kUnit) == 0; }))
      error = "the unit did not register";
  }
  ~Rig() {
    if (api.Unload != nullptr) api.Unload();
  }
};

Rig& rig() {
  static Rig instance;
  return instance;
}

// Drops the panel's timer ticks while `holding`: nothing is drained, the ring fills.
class TimerHold final : public QObject {
 public:
  explicit TimerHold(QWidget& panel) {
    for (QTimer* timer : panel.findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
      timer->installEventFilter(this);
    }
  }
  bool holding = true;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    return holding && event->type() == QEvent::Timer;
  }
};

// The file's lines, checked against the counter pattern on both channels (CH1 n mod 4096, CH2
// 2048 ahead) from whatever sample the trigger came at. Empty when every line follows, else
// what is wrong.
std::string checkFile(const std::string& path, std::int64_t& lines) {
  std::ifstream in(path, std::ios::binary);
  lines = 0;
  int previous = -1;
  for (std::string line; std::getline(in, line); ++lines) {
    int ch1 = -1, ch2 = -1;
    const char* end = line.data() + line.size();
    auto first = std::from_chars(line.data(), end, ch1);
    if (first.ec != std::errc() || first.ptr == end || *first.ptr != ',' ||
        std::from_chars(first.ptr + 1, end, ch2).ptr != end) {
      return "line " + std::to_string(lines + 1) + " is not CH1,CH2: " + line;
    }
    if (ch2 != (ch1 + 2048) % 4096 || (previous >= 0 && ch1 != (previous + 1) % 4096)) {
      return "line " + std::to_string(lines + 1) + " breaks the pattern: " + line;
    }
    previous = ch1;
  }
  return {};
}

// A real panel recording both channels of the simulated unit from its external clock, the
// waveform window open or not, its drains held back from the start or not; `error` says why it
// did not start.
struct SimPanel {
  std::string path = scratchPath("sim-panel.dat");
  NoDialogs dialogs{path};
  vorpane::DevFormWindow panel{rig().api, dialogs};
  TimerHold hold{panel};
  std::string error;

  SimPanel(bool windowOpen, bool holdDrains) {
    hold.holding = holdDrains;
    panel.form().OpenForDevice(kUnit);
    panel.show();
    if (windowOpen) {
      panel.findChild<QPushButton*>("waveformButton")->click();
      panel.waveform().resize(1074, 460);
      panel.waveform().layout()->activate();
    }
    panel.findChild<QRadioButton*>("clockExternal")->setChecked(true);
    panel.findChild<QPushButton*>("startButton")->click();
    if (!panel.form().recording()) {
      error = "the recording did not start" +
              (dialogs.messages.empty() ? std::string() : ": " + dialogs.messages[0]);
      return;
    }
    panel.findChild<QPushButton*>("softTriggerButton")->click();
  }
  ~SimPanel() {
    hold.holding = false;
    if (panel.form().recording()) panel.findChild<QPushButton*>("stopButton")->click();
    vorpane::waitUntil([&] { return !panel.form().recording(); });
    std::filesystem::remove(path);
  }
};

// A panel whose drains are held until the library holds a full ring, or all but 100,000 pairs
// of it with the capture still running; `error` says why not.
struct HeldRecording : SimPanel {
  bool endedEarly = false;  // by the unit, before the library held the pairs

  HeldRecording(bool windowOpen, bool stillRunning) : SimPanel(windowOpen, true) {
    if (!error.empty()) return;
    const std::int32_t wanted = stillRunning ? kRingPairs - kRunningShortOfFull : kRingPairs;
    std::uint8_t state = 0;
    std::int32_t pending = 0;
    const bool filled = vorpane::waitUntil(
        [&] {
          rig().api.Get_Status(kUnit, &state, &pending);
          return pending >= wanted || state == kStateEnded;
        },
        kFillDeadlineMs);
    if (!filled || pending < wanted) {
      endedEarly = filled;
      error = "the capture ended at " + std::to_string(pending) + " pairs (state " +
              std::to_string(state) + "); the unit: " + rig().sim.control("list");
    } else if (stillRunning && state != kStateTriggered) {
      error = "the ring filled before the stop";
    }
  }
};

// Arg 0: the ring full (1) or all but 100,000 pairs of it with the capture running (0). Arg 1:
// the waveform window open (1) or closed (0).
void BM_EventLoopAtStopWithFullRingFromSimulator(benchmark::State& state) {
  if (!rig().error.empty()) {
    state.SkipWithError(rig().error.c_str());
    return;
  }
  const bool full = state.range(0) != 0;
  for (auto _ : state) {
    std::optional<HeldRecording> held;
    int endedEarly = 0;
    for (;;) {
      held.emplace(state.range(1) != 0, !full);
      if (!held->endedEarly || endedEarly == kFillRetries) break;
      std::fprintf(stderr, "filled again: %s\n", held->error.c_str());
      ++endedEarly;
      held.reset();
    }
    HeldRecording& recording = *held;
    if (!recording.error.empty()) {
      state.SkipWithError(recording.error.c_str());
      return;
    }
    state.counters["fills_ended_early"] = endedEarly;
    vorpane::DevFormWindow& panel = recording.panel;
    timed::reset();
    vorpane::bench::ClickTime click;
    LoopPasses loop;
    QElapsedTimer tail;
    tail.start();
    // The drains run again from the click on.
    vorpane::bench::clickFromLoop(*panel.findChild<QPushButton*>("stopButton"), click,
                                  [&] { recording.hold.holding = false; });
    vorpane::waitUntil([&] { return tail.elapsed() > 20 && !panel.form().recording(); }, 30000);
    state.SetIterationTime(tail.nsecsElapsed() / 1e9);
    state.counters["tail_ms"] = tail.nsecsElapsed() / 1e6;
    loop.report(state);
    state.counters["click_ms"] = click.wallNs / 1e6;
    state.counters["click_cpu_ms"] = click.cpuNs / 1e6;
    state.counters["ad_stop_ms"] = timed::stopNs / 1e6;
    state.counters["get_data_ms"] = timed::dataNs / 1e6;
    state.counters["get_data_cpu_ms"] = timed::dataCpuNs / 1e6;
    state.counters["get_data_calls"] = timed::dataCalls;
    state.counters["get_data_pairs"] = static_cast<double>(timed::dataPairs);
    std::int64_t lines = 0;
    const std::string wrong = checkFile(recording.path, lines);
    state.counters["file_lines"] = static_cast<double>(lines);
    if (panel.form().recording() || !recording.dialogs.messages.empty()) {
      state.SkipWithError("the tail did not end cleanly");
      return;
    }
    if (!wrong.empty() || lines != panel.form().totalLength() || lines != timed::dataPairs ||
        (full && lines != kRingPairs)) {
      const std::string why = "the file is not the whole ring: " + std::to_string(lines) +
                              " lines, " + std::to_string(timed::dataPairs) + " pairs drained. " +
                              wrong;
      state.SkipWithError(why.c_str());
      return;
    }
  }
}
BENCHMARK(BM_EventLoopAtStopWithFullRingFromSimulator)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"full", "window"})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// While recording at the fastest rate, with the real library: the panel drains as usual while
// the unit's clock runs at 150 kHz until a full ring is in the file (and, window open, on screen
// as a whole), then at 20 kHz, 2,000 pairs a drain tick as at the fastest internal clock (50 us,
// one channel), for 10 s. Reported as BM_EventLoopWhileRecording of pelmor_bench_waveform, and
// the file checked as above once the recording is stopped. Arg: the window closed (0) or open.
void BM_EventLoopWhileRecordingFromSimulator(benchmark::State& state) {
  if (!rig().error.empty()) {
    state.SkipWithError(rig().error.c_str());
    return;
  }
  const bool windowOpen = state.range(0) != 0;
  for (auto _ : state) {
    std::optional<SimPanel> recording;
    int endedEarly = 0;
    bool filled = false;
    for (;;) {
      recording.emplace(windowOpen, false);
      vorpane::DevForm& form = recording->panel.form();
      filled =
          recording->error.empty() &&
          vorpane::waitUntil([&] { return form.totalLength() >= kRingPairs || !form.recording(); },
                             kFillDeadlineMs) &&
          form.recording();
      if (filled || !recording->error.empty() || endedEarly == kFillRetries) break;
      std::fprintf(stderr, "filled again: %s\n",
                   recording->dialogs.messages.empty() ? "the recording did not fill in time"
                                                       : recording->dialogs.messages[0].c_str());
      ++endedEarly;
      recording.reset();
    }
    if (!filled) {
      state.SkipWithError(recording->error.empty() ? "no full ring came in"
                                                   : recording->error.c_str());
      return;
    }
    state.counters["fills_ended_early"] = endedEarly;
    vorpane::DevFormWindow& panel = recording->panel;
    rig().sim.control("ext-clock " + std::to_string(kUnit) + " " + kFastestRateHz);
    if (windowOpen) panel.waveform().plot().showPairs(0, 1e12);  // the whole recording
    const std::int32_t before = panel.form().totalLength();
    LoopPasses loop;
    QElapsedTimer run;
    run.start();
    vorpane::waitUntil([&] { return run.elapsed() >= 10000; }, 15000);
    state.SetIterationTime(run.nsecsElapsed() / 1e9);
    loop.report(state);
    state.counters["drained_pairs"] = panel.form().totalLength() - before;
    state.counters["shown_pairs"] = static_cast<double>(panel.waveform().recording().pairs());
    rig().sim.control("ext-clock " + std::to_string(kUnit) + " " + kExtClockHz);
    panel.findChild<QPushButton*>("stopButton")->click();
    vorpane::waitUntil([&] { return !panel.form().recording(); });
    std::int64_t lines = 0;
    const std::string wrong = checkFile(recording->path, lines);
    state.counters["file_lines"] = static_cast<double>(lines);
    if (!wrong.empty() || lines != panel.form().totalLength() ||
        !recording->dialogs.messages.empty()) {
      const std::string why =
          "the recording is not whole: " + std::to_string(lines) + " lines. " + wrong +
          (recording->dialogs.messages.empty() ? std::string()
                                               : " Message: " + recording->dialogs.messages[0]);
      state.SkipWithError(why.c_str());
      return;
    }
  }
}
BENCHMARK(BM_EventLoopWhileRecordingFromSimulator)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("window")
    ->Iterations(1)
    ->Repetitions(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return vorpane::bench::runOffscreen(argc, argv);
}
