// What one poll cycle's round trips cost depends on, beside the library: sixteen threads wake
// together on a 10 ms grid as the recording workers do and each makes two round trips to one
// echo process (a C and a D exchange), in every combination of
//   - how the answer is awaited: a blocking read, or ppoll over the socket and an eventfd and
//     then recv, as the library's unit sockets do;
//   - how long the echo process works before each answer: not at all, or about as long as
//     pelmor-sim spends on an exchange (15 us of CPU on this machine);
//   - the threads' scheduling: normal, or SCHED_FIFO 50 as the workers (run as root, or with
//     the right to real-time scheduling, for that half to differ from the other).
// The bare floor of pelmor_bench_system's ratio (four round trips, blocking reads, an echo that
// answers at once, normal scheduling) is printed first. Each shape runs twice, the rounds
// interleaved, so that a change in the machine's load shows as a spread rather than a trend.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wakeup_reference.h"

namespace {

using pelmor::bench::CycleFloor;
using pelmor::bench::CycleShape;

struct Row {
  const char* name;
  CycleShape shape;
  std::vector<CycleFloor> runs;
};

CycleShape shapeOf(int roundTrips, bool poll, int delayUs, bool realTime) {
  CycleShape shape;
  shape.threads = 16;
  shape.roundTripsPerCycle = roundTrips;
  shape.pollForAnswer = poll;
  shape.answerDelay = std::chrono::microseconds(delayUs);
  shape.realTime = realTime;
  return shape;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 2;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
      return 2;
    }
  }
  std::vector<Row> rows = {
      {"4 round trips, read, answer at once, normal (the floor)", shapeOf(4, false, 0, false), {}},
      {"2 round trips, read, answer at once, normal", shapeOf(2, false, 0, false), {}},
      {"2 round trips, ppoll, answer at once, normal", shapeOf(2, true, 0, false), {}},
      {"2 round trips, read, answer at once, FIFO", shapeOf(2, false, 0, true), {}},
      {"2 round trips, ppoll, answer at once, FIFO", shapeOf(2, true, 0, true), {}},
      {"2 round trips, read, answer after 15 us, normal", shapeOf(2, false, 15, false), {}},
      {"2 round trips, ppoll, answer after 15 us, normal", shapeOf(2, true, 15, false), {}},
      {"2 round trips, read, answer after 15 us, FIFO", shapeOf(2, false, 15, true), {}},
      {"2 round trips, ppoll, answer after 15 us, FIFO (the library's)",
       shapeOf(2, true, 15, true),
       {}},
  };
  for (int round = 0; round < rounds; ++round) {
    for (Row& row : rows) row.runs.push_back(pelmor::bench::measureCycleFloor(row.shape));
  }
  std::printf("16 threads on one 10 ms grid, client CPU per cycle (us), %d runs each:\n", rounds);
  std::printf("  %-64s %-13s %-13s %-13s %s\n", "shape", "round trips", "first", "each later",
              "with the wake-up");
  for (const Row& row : rows) {
    std::printf("  %-64s", row.name);
    auto column = [&](auto figure) {
      char cell[64] = "";
      for (const CycleFloor& run : row.runs) {
        char one[16];
        std::snprintf(one, sizeof one, "%s%.1f", cell[0] ? "/" : "", figure(run));
        std::strncat(cell, one, sizeof cell - std::strlen(cell) - 1);
      }
      std::printf(" %-13s", cell);
    };
    const int later = row.shape.roundTripsPerCycle - 1;
    column([](const CycleFloor& f) { return f.roundTripsCpuUs; });
    column([](const CycleFloor& f) { return f.firstRoundTripCpuUs; });
    column([&](const CycleFloor& f) {
      return later > 0 ? (f.roundTripsCpuUs - f.firstRoundTripCpuUs) / later : 0.0;
    });
    column([](const CycleFloor& f) { return f.wholeCycleCpuUs; });
    std::printf("\n");
  }
  return 0;
}
