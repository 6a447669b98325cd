// What the Vorpane benchmarks share: an application that times the events its loop delivers, the
// loop's passes measured by a heartbeat, dialogs that answer without a user, and the main that
// runs them offscreen.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dialog_service.h"

namespace vorpane::bench {

// Times every event the loop delivers (the outermost only): a pass of the loop is one or more.
// WAVEFORM_BENCH_TRACE in the environment lists each event above 10 ms on standard error.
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

// The loop's passes while it runs: a heartbeat every 2 ms, whose longest gap is the longest
// the loop was busy with anything else (window repaints and drains included), and the longest
// single event the loop delivered. Needs a TimedApplication.
class LoopPasses {
 public:
  LoopPasses() : app_(*static_cast<TimedApplication*>(QCoreApplication::instance())) {
    clock_.start();
    last_ = clock_.nsecsElapsed();
    heartbeat_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      passes_.push_back(now - last_);
      last_ = now;
    });
    heartbeat_.start(2);
    app_.longestEventNs = 0;
    app_.timing = true;
  }
  // Stops timing and reports longest_gap_ms, longest_event_ms and p99_gap_ms.
  void report(benchmark::State& state) {
    app_.timing = false;
    heartbeat_.stop();
    const qint64 longest = passes_.empty() ? 0 : *std::max_element(passes_.begin(), passes_.end());
    std::sort(passes_.begin(), passes_.end());
    state.counters["longest_gap_ms"] = longest / 1e6;
    state.counters["longest_event_ms"] = app_.longestEventNs / 1e6;
    state.counters["p99_gap_ms"] = passes_.empty() ? 0 : passes_[passes_.size() * 99 / 100] / 1e6;
  }

 private:
  TimedApplication& app_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  std::vector<qint64> passes_;
  QTimer heartbeat_;
};

// CPU time of the calling thread: beside a wall time, it tells work from waiting for a core.
inline qint64 threadCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// How long the handling of one click took, on the clock and on the CPU.
struct ClickTime {
  qint64 wallNs = 0;
  qint64 cpuNs = 0;
};

// Clicks `button` from the loop, as a user's click arrives, `first` run just before in the same
// pass; `took` gets how long the click's own handling took.
inline void clickFromLoop(QPushButton& button, ClickTime& took, std::function<void()> first = {}) {
  QTimer::singleShot(0, [&button, &took, first = std::move(first)] {
    if (first) first();
    const qint64 cpu = threadCpuNs();
    QElapsedTimer wall;
    wall.start();
    button.click();
    took.wallNs = wall.nsecsElapsed();
    took.cpuNs = threadCpuNs() - cpu;
  });
}

// Answers the save dialog with one path and keeps the text of every message instead of showing
// it.
class NoDialogs final : public DialogService {
 public:
  explicit NoDialogs(std::string path) : path_(std::move(path)) {}
  void message(QWidget*, const std::string& text, const std::string&, MessageIcon) override {
    messages.push_back(text);
  }
  std::optional<std::string> saveFileName(QWidget*) override { return path_; }
  std::vector<std::string> messages;

 private:
  std::string path_;
};

// Runs the registered benchmarks on Qt's offscreen platform under a TimedApplication, with the
// font the windows are drawn in.
inline int runOffscreen(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TimedApplication app(argc, argv);
  QApplication::setFont(QFont("IPAPGothic", 9));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace vorpane::bench
