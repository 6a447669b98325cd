// How well the library knows when each sample was taken: 16 units of a pelmor-sim of its own
// record both channels at 100 us through the public header (the last unit on its external
// clock input, at the same rate), drained every 20 ms as an application would. The simulator
// knows the instant of every sample's tick on CLOCK_MONOTONIC (`ctl sample-time`), so each
// PELMOR_Sample_Time is held against it:
//   - after the recording, every 1000th sample of every unit and --random others: p50, p99 and
//     the largest |error|, the bounds the library stated, and the samples whose true time lies
//     outside the stated bound (must be 0);
//   - while recording, every 10th drain, the newest sample drained and a random older one, as
//     a client that stamps what it has just drained sees them;
//   - the external clock's period as the library measured it 1 s into the recording (and at the
//     end) against the simulator's true period, in ppm.
// Every pair drained is checked against the counter pattern, which also proves that the
// library's index i is the unit's sample i (the trigger fires on sample 0, no pre-trigger).
// Exit status 1 when a bound was violated or a pair was lost or damaged.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pelmordrv.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using pelmor::testing::SimProcess;

constexpr std::int32_t kPeriodNs = 100'000;
constexpr auto kDrainPace = std::chrono::milliseconds(20);
constexpr int kLiveEveryDrains = 10;
constexpr std::int64_t kStride = 1000;
// Samples one sample-time request asks for at most (the simulator's own limit).
constexpr std::int64_t kRequestCount = 10'000;

struct Options {
  int seconds = 20;
  int units = PELMOR_DEVICE_COUNT;
  int random = 200;  // random samples per unit, besides every 1000th
};

// One sample whose time the library stated.
struct Stated {
  int unit;
  std::int64_t index;
  std::int64_t monotonicNs;
  std::int64_t boundNs;
};

struct Unit {
  std::int16_t id = 0;
  bool external = false;
  std::int64_t drained = 0;
  std::int64_t wrong = 0;
  Clock::time_point started;
  bool rateTaken = false;
  double periodAt1sNs = 0;
  double periodBoundAt1sNs = 0;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const auto value = [&]() { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (std::strcmp(argv[i], "--seconds") == 0) {
      o.seconds = std::max(2, value());
    } else if (std::strcmp(argv[i], "--units") == 0) {
      o.units = std::clamp(value(), 2, PELMOR_DEVICE_COUNT);
    } else if (std::strcmp(argv[i], "--random") == 0) {
      o.random = std::max(0, value());
    } else {
      return false;
    }
  }
  return true;
}

std::string label(const Unit& u) {
  // The simulator labels the units it starts with u1, u2, ... in the order of --unit.
  return "u" + std::to_string(u.id + 1);
}

std::optional<Stated> stated(const Unit& u, int unit, std::int64_t index) {
  PELMOR_SampleTime t{};
  t.size = sizeof t;
  if (PELMOR_Sample_Time(u.id, index, &t) != PELMOR_RESULT_SUCCESS) return std::nullopt;
  return Stated{unit, index, t.monotonic_ns, t.bound_ns};
}

// The simulator's ticks of samples first, first + step, ... (count of them).
std::vector<std::pair<std::int64_t, std::int64_t>> trueTimes(SimProcess& sim, const Unit& u,
                                                             std::int64_t first, std::int64_t count,
                                                             std::int64_t step) {
  std::vector<std::pair<std::int64_t, std::int64_t>> times;
  std::istringstream lines(sim.control("sample-time " + label(u) + " " + std::to_string(first) +
                                       " " + std::to_string(count) + " " + std::to_string(step)));
  std::int64_t index = 0;
  std::int64_t ns = 0;
  while (lines >> index >> ns) times.emplace_back(index, ns);
  return times;
}

std::int64_t trueTime(SimProcess& sim, const Unit& u, std::int64_t index) {
  const auto times = trueTimes(sim, u, index, 1, 1);
  return times.empty() ? -1 : times.front().second;
}

struct Errors {
  std::vector<double> absUs;
  std::vector<double> boundUs;
  std::int64_t violations = 0;
  std::int64_t unknown = 0;  // stated by the library, but no true time from the simulator

  void add(const Stated& s, std::int64_t truth) {
    if (truth < 0) {
      ++unknown;
      return;
    }
    const std::int64_t error = s.monotonicNs - truth;
    absUs.push_back(std::abs(static_cast<double>(error)) / 1e3);
    boundUs.push_back(static_cast<double>(s.boundNs) / 1e3);
    if (std::llabs(error) > s.boundNs) {
      if (violations++ < 10) {
        std::fprintf(stderr, "unit %d sample %lld: stated %lld ± %lld ns, true %lld (error %lld)\n",
                     s.unit, static_cast<long long>(s.index), static_cast<long long>(s.monotonicNs),
                     static_cast<long long>(s.boundNs), static_cast<long long>(truth),
                     static_cast<long long>(error));
      }
    }
  }
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

void print(const char* title, const Errors& e) {
  std::printf("%s: %zu samples compared\n", title, e.absUs.size());
  std::printf("  |error| p50 %.1f us, p99 %.1f us, max %.1f us  (goal: p99 <= 100 us)\n",
              percentile(e.absUs, 0.5), percentile(e.absUs, 0.99), percentile(e.absUs, 1.0));
  std::printf("  stated bound p50 %.1f us, p99 %.1f us, max %.1f us\n", percentile(e.boundUs, 0.5),
              percentile(e.boundUs, 0.99), percentile(e.boundUs, 1.0));
  std::printf("  outside the stated bound %lld  (goal: 0)%s\n",
              static_cast<long long>(e.violations),
              e.unknown != 0 ? "  [some samples had no true time]" : "");
}

bool waitForUnits(int units) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    int present = 0;
    for (std::int16_t id = 0; id < units; ++id) present += PELMOR_Chk(id) == 0 ? 1 : 0;
    if (present == units) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // hot-plug has no wait call
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: %s [--seconds N] [--units N] [--random N]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> args{"--ext-clock-hz", std::to_string(1'000'000'000 / kPeriodNs)};
  for (int id = 0; id < o.units; ++id) {
    args.push_back("--unit");
    args.push_back(std::to_string(id));
  }
  SimProcess sim(args);
  if (!sim.ready()) return 1;
  ::setenv("PELMOR_SIM_BUS", sim.busName().c_str(), 1);
  PELMOR_Load();
  if (!waitForUnits(o.units)) {
    std::fprintf(stderr, "units did not register\n");
    return 1;
  }

  std::vector<Unit> units(o.units);
  for (int i = 0; i < o.units; ++i) {
    units[i].id = static_cast<std::int16_t>(i);
    units[i].external = i == o.units - 1;
    // CH1 at or above code 0: the trigger fires on sample 0.
    PELMOR_Trigger_Set(units[i].id, PELMOR_TRIGGER_SIGNAL_UPPER, 0, 0, 0);
  }
  for (Unit& u : units) {
    u.started = Clock::now();
    if (PELMOR_Ad_Start(u.id, PELMOR_CH1_CH2, 0, u.external ? 0 : kPeriodNs) !=
        PELMOR_RESULT_SUCCESS) {
      std::fprintf(stderr, "Ad_Start refused on unit %d\n", u.id);
      return 1;
    }
  }

  std::mt19937_64 random(20270101);
  std::vector<std::int16_t> ch1(PELMOR_RING_SIZE), ch2(PELMOR_RING_SIZE);
  std::vector<Stated> live;
  int drains = 0;
  const auto drainAll = [&] {
    ++drains;
    for (int i = 0; i < o.units; ++i) {
      Unit& u = units[i];
      std::int32_t count = PELMOR_RING_SIZE;
      if (PELMOR_Get_Data(u.id, ch1.data(), ch2.data(), &count) != PELMOR_RESULT_SUCCESS) continue;
      for (std::int32_t k = 0; k < count; ++k) {
        const std::int64_t n = u.drained + k;
        if (ch1[k] != static_cast<std::int16_t>(n & 0x0FFF) ||
            ch2[k] != static_cast<std::int16_t>((n + 2048) & 0x0FFF)) {
          ++u.wrong;
        }
      }
      u.drained += count;
      if (u.drained > 0 && drains % kLiveEveryDrains == 0) {
        const std::int64_t older = static_cast<std::int64_t>(random() % u.drained);
        for (const std::int64_t index : {u.drained - 1, older}) {
          if (const auto s = stated(u, i, index)) live.push_back(*s);
        }
      }
      if (u.external && !u.rateTaken && Clock::now() - u.started >= std::chrono::seconds(1)) {
        PELMOR_RecordingInfo info{};
        info.size = sizeof info;
        if (PELMOR_Recording_Info(u.id, &info) == PELMOR_RESULT_SUCCESS &&
            (info.time_flags & PELMOR_TIME_PERIOD) != 0) {
          u.rateTaken = true;
          u.periodAt1sNs = info.period_ns;
          u.periodBoundAt1sNs = info.period_bound_ns;
        }
      }
    }
  };
  const auto end = Clock::now() + std::chrono::seconds(o.seconds);
  while (Clock::now() < end) {
    drainAll();
    std::this_thread::sleep_for(kDrainPace);  // the client's own pace
  }
  for (const Unit& u : units) PELMOR_Ad_Stop(u.id);
  drainAll();

  // After the recording: the library's final word on every 1000th sample and on random ones.
  Errors final;
  Errors liveErrors;
  std::int64_t wrong = 0;
  std::int64_t drained = 0;
  double externalTrueNs = 0;
  double externalEndNs = 0;
  double externalEndBoundNs = 0;
  for (int i = 0; i < o.units; ++i) {
    const Unit& u = units[i];
    wrong += u.wrong;
    drained += u.drained;
    if (u.drained == 0) continue;
    for (std::int64_t first = 0; first < u.drained; first += kStride * kRequestCount) {
      const std::int64_t count = std::min(kRequestCount, (u.drained - 1 - first) / kStride + 1);
      for (const auto& [index, ns] : trueTimes(sim, u, first, count, kStride)) {
        if (const auto s = stated(u, i, index)) final.add(*s, ns);
      }
    }
    for (int r = 0; r < o.random; ++r) {
      const auto index = static_cast<std::int64_t>(random() % u.drained);
      if (const auto s = stated(u, i, index)) final.add(*s, trueTime(sim, u, index));
    }
    if (u.external && u.drained > 1) {
      const std::int64_t t0 = trueTime(sim, u, 0);
      const std::int64_t tn = trueTime(sim, u, u.drained - 1);
      externalTrueNs = static_cast<double>(tn - t0) / static_cast<double>(u.drained - 1);
      PELMOR_RecordingInfo info{};
      info.size = sizeof info;
      if (PELMOR_Recording_Info(u.id, &info) == PELMOR_RESULT_SUCCESS) {
        externalEndNs = info.period_ns;
        externalEndBoundNs = info.period_bound_ns;
      }
    }
  }
  for (const Stated& s : live) liveErrors.add(s, trueTime(sim, units[s.unit], s.index));

  std::printf(
      "%d units, CH1+CH2 at 100 us (unit %d on its external clock at 10 kHz), %d s; "
      "%lld pairs drained, %lld wrong\n",
      o.units, o.units - 1, o.seconds, static_cast<long long>(drained),
      static_cast<long long>(wrong));
  print("after the recording (every 1000th sample and random ones)", final);
  print("while recording (the newest sample drained and a random older one)", liveErrors);
  const Unit& ext = units.back();
  if (externalTrueNs > 0 && ext.rateTaken) {
    std::printf(
        "external clock: true period %.3f ns; measured after 1 s %.3f ± %.3f ns, error %+.1f ppm "
        "(goal: within 100 ppm); at the end %.4f ± %.4f ns, error %+.2f ppm\n",
        externalTrueNs, ext.periodAt1sNs, ext.periodBoundAt1sNs,
        (ext.periodAt1sNs - externalTrueNs) / externalTrueNs * 1e6, externalEndNs,
        externalEndBoundNs, (externalEndNs - externalTrueNs) / externalTrueNs * 1e6);
  } else {
    std::printf("external clock: no period measured\n");
  }
  PELMOR_Unload();
  const bool rateOk = ext.rateTaken && std::abs(ext.periodAt1sNs - externalTrueNs) <=
                                           ext.periodBoundAt1sNs + 1e-9 * externalTrueNs;
  if (!rateOk) std::printf("external clock: the true period lies outside the stated bound\n");
  return final.violations == 0 && liveErrors.violations == 0 && wrong == 0 && rateOk ? 0 : 1;
}
