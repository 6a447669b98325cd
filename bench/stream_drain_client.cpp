// The C++ side of the Python streaming benchmark (python_stream_bench.py): records on every unit
// of the simulator through the public library, drains each every --pace-ms into arrays of
// --block pairs, checks every pair against the counter pattern, and prints one JSON line with
// the client's CPU time over the recording. The Python client does the same through `pelmor`.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "pelmordrv.h"

namespace {

using Clock = std::chrono::steady_clock;

// User plus system time of the whole process, so work done on the library's own threads counts as
// well as this one's.
double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Options {
  double seconds = 10;
  std::int32_t periodNs = 100000;
  int paceMs = 20;
  std::int32_t block = 4096;
  int units = PELMOR_DEVICE_COUNT;
};

bool parse(int argc, char** argv, Options& o) {
  // Options come in name-value pairs; the bound keeps argv[i + 1] inside the arguments and leaves
  // a lone last word unread.
  for (int i = 1; i + 1 < argc; i += 2) {
    const char* value = argv[i + 1];
    if (std::strcmp(argv[i], "--seconds") == 0) {
      o.seconds = std::atof(value);
    } else if (std::strcmp(argv[i], "--period-ns") == 0) {
      o.periodNs = std::atoi(value);
    } else if (std::strcmp(argv[i], "--pace-ms") == 0) {
      o.paceMs = std::atoi(value);
    } else if (std::strcmp(argv[i], "--block") == 0) {
      o.block = std::atoi(value);
    } else if (std::strcmp(argv[i], "--units") == 0) {
      o.units = std::atoi(value);
    } else {
      return false;
    }
  }
  // An even argc means a name without its value: with argc 4 the loop reads words 1 and 2, and
  // word 3 is caught here. atoi and atof give 0 for text that is no number, so the > 0 tests
  // reject that too.
  return argc % 2 == 1 && o.seconds > 0 && o.block > 0 && o.units > 0 &&
         o.units <= PELMOR_DEVICE_COUNT;
}

// One unit's recording: every pair must be the counter pattern's next sample.
struct Unit {
  std::int16_t id = 0;
  // Both the count of pairs seen and the index of the next expected sample, so it must carry over
  // from one drain to the next.
  std::int64_t pairs = 0;
  std::int64_t wrong = 0;

  // Codes wrap at 4096: pair 4096 must read 0 on CH1 and 2048 on CH2. The index never
  // resynchronises, so a single lost pair makes the ones after it count as wrong too.
  void check(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i, ++pairs) {
      if (ch1[i] != static_cast<std::int16_t>(pairs & 0x0FFF) ||
          ch2[i] != static_cast<std::int16_t>((pairs + 2048) & 0x0FFF)) {
        ++wrong;
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: %s [--seconds S] [--period-ns N] [--pace-ms MS] [--block PAIRS] "
                 "[--units N]\n",
                 argv[0]);
    return 2;
  }
  PELMOR_Load();
  std::vector<Unit> units(static_cast<std::size_t>(o.units));
  // One deadline shared by all units, not 20 s for each.
  const auto registered = Clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < o.units; ++i) {
    units[i].id = static_cast<std::int16_t>(i);
    while (PELMOR_Chk(units[i].id) != PELMOR_RESULT_SUCCESS) {
      if (Clock::now() > registered) {
        std::fprintf(stderr, "unit %d did not register\n", i);
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // One pair of buffers serves every unit, since each block is checked before the next drain
  // overwrites it.
  std::vector<std::int16_t> ch1(static_cast<std::size_t>(o.block));
  std::vector<std::int16_t> ch2(static_cast<std::size_t>(o.block));
  auto drain = [&](Unit& u) {
    std::uint8_t state = 0;
    std::int32_t ready = 0;
    PELMOR_Get_Status(u.id, &state, &ready);
    // Goes in as the room in the arrays and comes back as the pairs to check.
    std::int32_t count = o.block;
    if (PELMOR_Get_Data(u.id, ch1.data(), ch2.data(), &count) != PELMOR_RESULT_SUCCESS) return 0;
    u.check(ch1.data(), ch2.data(), count);
    return count;
  };

  // Taken after registration, so loading and waiting for units stay out of the figure.
  const double cpuBefore = cpuSeconds();
  for (Unit& u : units) {
    if (PELMOR_Trigger_Set(u.id, PELMOR_TRIGGER_SOFT, 0, 0, 0) != PELMOR_RESULT_SUCCESS ||
        PELMOR_Ad_Start(u.id, PELMOR_CH1_CH2, 0, o.periodNs) != PELMOR_RESULT_SUCCESS) {
      std::fprintf(stderr, "unit %d refused the recording\n", u.id);
      return 1;
    }
    PELMOR_SoftTrigger(u.id);
  }
  const auto end = Clock::now() + std::chrono::duration<double>(o.seconds);
  while (Clock::now() < end) {
    for (Unit& u : units) drain(u);
    // The pause follows the drains, so a pass lasts the pace plus their time. At the defaults
    // about 200 pairs per unit gather in 20 ms, well within a block of 4096.
    std::this_thread::sleep_for(std::chrono::milliseconds(o.paceMs));
  }
  for (Unit& u : units) {
    PELMOR_Ad_Stop(u.id);
    // What is left may exceed one block, so it drains until a call brings no pairs or fails.
    while (drain(u) > 0) {
    }
  }
  // Read before the unload, so the figure covers starting, draining, checking and stopping.
  const double cpu = cpuSeconds() - cpuBefore;
  std::int64_t pairs = 0, wrong = 0;
  for (const Unit& u : units) {
    pairs += u.pairs;
    wrong += u.wrong;
  }
  PELMOR_Unload();
  std::printf("{\"client\": \"C++\", \"cpu_s\": %.4f, \"pairs\": %lld, \"wrong\": %lld}\n", cpu,
              static_cast<long long>(pairs), static_cast<long long>(wrong));
  return wrong == 0 ? 0 : 1;
}
