// The whole system under load: a pelmor-sim of its own with 16 units, the library loaded on it,
// and one client thread that drains every unit as an application would.
//   1. 16 units recording both channels at 100 us for --seconds (default 60): pairs delivered
//      against pairs expected from the host clock, every pair checked against the simulator's
//      counter pattern (exact: a lost, repeated or reordered pair fails the run), CPU time of
//      this process per second of recording, peak resident memory.
//   2. One unit at 50 us on CH1 alone, the same figures.
//   3. Hot-plug: from a plug command to PELMOR_Chk answering 0, and from an unplug to 6.
// With each recording, what one poll-and-fetch cycle (command C, then D) costs the client: its
// CPU and its context switches per cycle and per transfer, set against references measured
// right before and after it (one Unix-socket round trip between two processes, one
// condition-variable hand-off between two threads, and the four round trips of a cycle made by
// as many threads as units on the recording's own 10 ms grid).
// Exit status 1 when any recording lost or damaged data.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "counting_backend.h"
#include "library_on_bus.h"
#include "pelmordrv.h"
#include "registration_watch.h"
#include "sim_process.h"
#include "wakeup_reference.h"

namespace {

using Clock = std::chrono::steady_clock;
using pelmor::testing::RegistrationWatch;
using pelmor::testing::SimProcess;

constexpr auto kDrainPace = std::chrono::milliseconds(20);
constexpr int kHotplugCycles = 20;
constexpr int kReferenceRounds = 20000;
// As far apart as the 16-unit recording's exchanges would come spread evenly (16 units, two a
// cycle, a cycle every 10 ms or so); the workers now wake together on one grid, which the timed
// floor below follows.
constexpr std::chrono::microseconds kReferencePace{330};
constexpr int kPacedReferenceRounds = 3000;
// The library's poll interval at both recordings' periods (100.0 cycles per unit per second).
constexpr std::chrono::milliseconds kPollInterval{10};
constexpr int kFloorCycles = 300;
constexpr int kFloorRoundTrips = 4;  // a cycle's transfers: C out, C in, D out, D in

pelmor::bench::TransferCounts g_counts;

long contextSwitches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peakResidentKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One recording's check: pair i must be the counter pattern's sample i.
struct Stream {
  std::int16_t id = 0;
  bool twoChannels = true;
  std::int64_t delivered = 0;
  std::int64_t wrong = 0;
  std::int64_t firstWrong = -1;

  void check(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i, ++delivered) {
      const bool ok =
          ch1[i] == static_cast<std::int16_t>(delivered & 0x0FFF) &&
          ch2[i] == (twoChannels ? static_cast<std::int16_t>((delivered + 2048) & 0x0FFF)
                                 : std::int16_t{0});
      if (!ok && wrong++ == 0) firstWrong = delivered;
    }
  }
};

struct Figures {
  std::int64_t delivered = 0;
  std::int64_t expected = 0;
  std::int64_t wrong = 0;
  double seconds = 0;
  double cpuPerSecond = 0;
  double cpuSeconds = 0;
  long switches = 0;
  std::uint64_t transfers = 0;
  std::uint64_t polls = 0;
  std::uint64_t fetches = 0;
};

// Records on every stream for `duration`, draining all of them every kDrainPace. The trigger
// (CH1 at or above code 0) fires on sample 0, so every pair from the unit's first is delivered.
Figures record(std::vector<Stream>& streams, std::uint8_t mode, std::int32_t periodNs,
               std::chrono::seconds duration) {
  std::vector<std::int16_t> ch1(PELMOR_RING_SIZE), ch2(PELMOR_RING_SIZE);
  auto drainAll = [&] {
    for (Stream& s : streams) {
      std::int32_t count = PELMOR_RING_SIZE;
      if (PELMOR_Get_Data(s.id, ch1.data(), ch2.data(), &count) == PELMOR_RESULT_SUCCESS) {
        s.check(ch1.data(), ch2.data(), count);
      }
    }
  };
  for (Stream& s : streams) {
    if (PELMOR_Trigger_Set(s.id, PELMOR_TRIGGER_SIGNAL_UPPER, 0, 0, 0) != PELMOR_RESULT_SUCCESS) {
      std::fprintf(stderr, "Trigger_Set refused on unit %d\n", s.id);
    }
  }
  const double cpuBefore = cpuSeconds();
  const long switchesBefore = contextSwitches();
  const std::uint64_t transfersBefore = g_counts.transfers.load();
  const std::uint64_t pollsBefore = g_counts.polls.load();
  const std::uint64_t fetchesBefore = g_counts.fetches.load();
  std::vector<Clock::time_point> started(streams.size()), stopped(streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    started[i] = Clock::now();
    if (PELMOR_Ad_Start(streams[i].id, mode, 0, periodNs) != PELMOR_RESULT_SUCCESS) {
      std::fprintf(stderr, "Ad_Start refused on unit %d\n", streams[i].id);
    }
  }
  const auto end = Clock::now() + duration;
  while (Clock::now() < end) {
    drainAll();
    std::this_thread::sleep_for(kDrainPace);  // the client's own pace
  }
  for (std::size_t i = 0; i < streams.size(); ++i) {
    PELMOR_Ad_Stop(streams[i].id);
    stopped[i] = Clock::now();
  }
  drainAll();
  Figures f;
  f.seconds = std::chrono::duration<double>(duration).count();
  f.cpuSeconds = cpuSeconds() - cpuBefore;
  f.cpuPerSecond = f.cpuSeconds / f.seconds;
  f.switches = contextSwitches() - switchesBefore;
  f.transfers = g_counts.transfers.load() - transfersBefore;
  f.polls = g_counts.polls.load() - pollsBefore;
  f.fetches = g_counts.fetches.load() - fetchesBefore;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    f.delivered += streams[i].delivered;
    f.wrong += streams[i].wrong;
    // Samples whose tick passed between the start command and the stop command; the unit's own
    // start and stop fall somewhere inside those calls.
    f.expected +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(stopped[i] - started[i]).count() /
        periodNs;
    if (streams[i].wrong != 0) {
      std::fprintf(stderr, "unit %d: %lld pairs wrong, the first at %lld\n", streams[i].id,
                   static_cast<long long>(streams[i].wrong),
                   static_cast<long long>(streams[i].firstWrong));
    }
  }
  return f;
}

void printRecording(const char* title, const Figures& f, std::int32_t periodNs, int units) {
  const double latencyPairs = 0.005e9 / periodNs * units;  // 5 ms of start/stop latency a unit
  std::printf("%s\n", title);
  std::printf("  pairs delivered          %lld\n", static_cast<long long>(f.delivered));
  std::printf("  pairs expected (clock)   %lld  (reference; start/stop latency ~%.0f pairs)\n",
              static_cast<long long>(f.expected), latencyPairs);
  std::printf("  pairs lost/dup/reordered %lld  (reference: 0)\n", static_cast<long long>(f.wrong));
  std::printf("  client CPU               %.3f s per s of recording  (reference: 1 core = 1.0)\n",
              f.cpuPerSecond);
  std::printf("  peak resident memory     %ld KiB\n", peakResidentKiB());
}

// The references, measured right before and right after a recording: on a shared machine they
// move with the load as much as the recording's own figures do.
struct Reference {
  pelmor::bench::WakeupCost socket;     // paced like the recording's exchanges
  pelmor::bench::WakeupCost hotSocket;  // back to back
  pelmor::bench::WakeupCost handOff;
  pelmor::bench::CycleFloor cycleFloor;  // four round trips a cycle, timed as the recording's
};

Reference measureReference(int units) {
  return {pelmor::bench::measureSocketRoundTrip(kPacedReferenceRounds, kReferencePace),
          pelmor::bench::measureSocketRoundTrip(kReferenceRounds, std::chrono::microseconds(0)),
          pelmor::bench::measureConditionHandOff(kReferenceRounds),
          pelmor::bench::measureCycleFloor({.threads = units,
                                            .interval = kPollInterval,
                                            .cycles = kFloorCycles,
                                            .roundTripsPerCycle = kFloorRoundTrips})};
}

// The floor of one cycle on the simulator bus: its four transfers (C out, C in, D out, D in),
// each one socket round trip on the client's side: the cheaper of the two paced references, as
// the other one may have been disturbed by other work on the machine.
void printCost(const Figures& f, int units, const Reference& before, const Reference& after) {
  if (f.polls == 0 || f.transfers == 0) return;
  const double cycles = static_cast<double>(f.polls);
  const double cpuPerCycleUs = f.cpuSeconds * 1e6 / cycles;
  const double roundTripUs = std::min(before.socket.cpuUsInitiator, after.socket.cpuUsInitiator);
  const double floorUs = 4 * roundTripUs;
  const double switchesPerTransfer = static_cast<double>(f.switches) / f.transfers;
  std::printf(
      "  C+D cycles               %.0f (%.1f per unit per s), %llu fetches, %llu transfers\n",
      cycles, cycles / units / f.seconds, static_cast<unsigned long long>(f.fetches),
      static_cast<unsigned long long>(f.transfers));
  std::printf("  client CPU per unit      %.4f s per s\n", f.cpuPerSecond / units);
  std::printf(
      "  client CPU per C+D cycle %.1f us; floor (4 socket round trips, client side) "
      "%.1f us; ratio %.2f  (goal <= 1.5)\n",
      cpuPerCycleUs, floorUs, cpuPerCycleUs / floorUs);
  // The same floor timed as the recording's cycles come: the measurement with the cheaper round
  // trips, before or after. A cycle's first round trip pays for caches and a server gone cold in
  // the pause; the floor has one such and three warm ones, a cycle of the library one and one.
  const pelmor::bench::CycleFloor& timed =
      before.cycleFloor.roundTripsCpuUs <= after.cycleFloor.roundTripsCpuUs ? before.cycleFloor
                                                                            : after.cycleFloor;
  std::printf(
      "  floor timed as this recording (%d thread(s) on one %lld ms grid, %d round trips each to "
      "one polling echo process): round trips alone %.1f us, ratio %.2f; with the wake-up "
      "that starts each cycle %.1f us, ratio %.2f; %.2f switches in the round trips\n",
      units, static_cast<long long>(kPollInterval.count()), kFloorRoundTrips, timed.roundTripsCpuUs,
      cpuPerCycleUs / timed.roundTripsCpuUs, timed.wholeCycleCpuUs,
      cpuPerCycleUs / timed.wholeCycleCpuUs, timed.roundTripSwitches);
  std::printf(
      "    of which the first round trip after the wake-up %.1f us, each later one %.1f us\n",
      timed.firstRoundTripCpuUs,
      (timed.roundTripsCpuUs - timed.firstRoundTripCpuUs) / (kFloorRoundTrips - 1));
  std::printf(
      "  context switches         %.2f per C+D cycle, %.2f per transfer  (goal <= 2); "
      "%.0f per s\n",
      f.switches / cycles, switchesPerTransfer, f.switches / f.seconds);
  for (const Reference* r : {&before, &after}) {
    std::printf(
        "  reference (%s)       socket round trip paced %lld us apart: %.1f us CPU "
        "client side, %.2f switches; back to back: %.1f us client side, %.1f us both "
        "sides, %.2f switches both sides; condition-variable hand-off %.1f us CPU, "
        "%.2f switches\n",
        r == &before ? "before" : "after ", static_cast<long long>(kReferencePace.count()),
        r->socket.cpuUsInitiator, r->socket.switchesInitiator, r->hotSocket.cpuUsInitiator,
        r->hotSocket.cpuUsBothSides, r->hotSocket.switchesBothSides, r->handOff.cpuUsBothSides,
        r->handOff.switchesBothSides);
  }
}

template <typename Predicate>
double waitMs(Predicate done) {
  const auto t0 = Clock::now();
  const auto deadline = t0 + std::chrono::seconds(10);
  while (!done() && Clock::now() < deadline) std::this_thread::yield();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void hotplug(SimProcess& sim) {
  std::vector<double> plugMs, unplugMs;
  for (int i = 0; i < kHotplugCycles; ++i) {
    const auto t0 = Clock::now();
    sim.control("unplug 0");
    const double sent = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    unplugMs.push_back(sent + waitMs([] { return PELMOR_Chk(0) == PELMOR_RESULT_NO_DEVICE; }));
    const auto t1 = Clock::now();
    sim.control("plug 0");
    const double sentPlug = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
    plugMs.push_back(sentPlug + waitMs([] { return PELMOR_Chk(0) == PELMOR_RESULT_SUCCESS; }));
  }
  auto print = [](const char* what, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("  %-34s median %.2f ms, max %.2f ms over %zu\n", what, ms[ms.size() / 2],
                ms.back(), ms.size());
  };
  std::printf("Hot-plug (control command sent until PELMOR_Chk answers)\n");
  print("plug -> PELMOR_Chk 0", plugMs);
  print("unplug -> PELMOR_Chk 6", unplugMs);
  std::printf("  reference: the control command's own round trip, median ");
  std::vector<double> rtt;
  for (int i = 0; i < kHotplugCycles; ++i) {
    const auto t0 = Clock::now();
    sim.control("list");
    rtt.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(rtt.begin(), rtt.end());
  std::printf("%.2f ms\n", rtt[rtt.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
      return 2;
    }
  }
  std::vector<std::string> args;
  for (int id = 0; id < PELMOR_DEVICE_COUNT; ++id) {
    args.push_back("--unit");
    args.push_back(std::to_string(id));
  }
  SimProcess sim(args);
  if (!sim.ready()) return 1;
  RegistrationWatch watcher;
  const auto counting = [](std::unique_ptr<pelmor::usbkit::UsbBackend> simulator)
      -> std::unique_ptr<pelmor::usbkit::UsbBackend> {
    return std::make_unique<pelmor::bench::CountingBackend>(std::move(simulator), g_counts);
  };
  if (!pelmor::testing::loadLibraryOn(sim.busName(), watcher, PELMOR_DEVICE_COUNT, counting)) {
    std::fprintf(stderr, "units did not register\n");
    return 1;
  }

  const Reference first = measureReference(PELMOR_DEVICE_COUNT);

  std::vector<Stream> all;
  for (int id = 0; id < PELMOR_DEVICE_COUNT; ++id) all.push_back({static_cast<std::int16_t>(id)});
  const Figures sixteen = record(all, PELMOR_CH1_CH2, 100'000, std::chrono::seconds(seconds));
  char title[128];
  std::snprintf(title, sizeof title, "16 units, CH1+CH2 at 100 us, %d s", seconds);
  printRecording(title, sixteen, 100'000, PELMOR_DEVICE_COUNT);
  const Reference second = measureReference(PELMOR_DEVICE_COUNT);
  printCost(sixteen, PELMOR_DEVICE_COUNT, first, second);

  const Reference beforeOne = measureReference(1);
  std::vector<Stream> one{{0, false}};
  const Figures fast = record(one, PELMOR_CH1, 50'000, std::chrono::seconds(seconds));
  std::snprintf(title, sizeof title, "1 unit, CH1 at 50 us, %d s", seconds);
  printRecording(title, fast, 50'000, 1);
  const Reference third = measureReference(1);
  printCost(fast, 1, beforeOne, third);

  hotplug(sim);
  PELMOR_Unload();
  pelmor::testing::forgetSimulatorBus();
  return sixteen.wrong == 0 && fast.wrong == 0 ? 0 : 1;
}
