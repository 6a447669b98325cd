// Writing one full drain (2,097,152 pairs) to a .dat file with the sample application's own
// writer, beside the limit that any writer of those lines has: one write() of the same bytes
// already formatted, and the two in turns for their ratio (goal: the writer within 1.5× in CPU).
// The files go to $TMPDIR (or /tmp) and are removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "recording_file.h"

namespace {

constexpr std::int32_t kDrainPairs = 2'097'152;

std::string scratchPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/pelmor-bench-" +
         std::to_string(::getpid()) + "-" + name;
}

// Codes as a client drains them: 0 .. 4095, both channels different, lines of varying width.
struct Drain {
  std::vector<std::int16_t> ch1, ch2;
  Drain() : ch1(kDrainPairs), ch2(kDrainPairs) {
    for (std::int32_t i = 0; i < kDrainPairs; ++i) {
      ch1[i] = static_cast<std::int16_t>(i & 0x0FFF);
      ch2[i] = static_cast<std::int16_t>((i * 7 + 2048) & 0x0FFF);
    }
  }
};

const Drain& drain() {
  static const Drain instance;
  return instance;
}

void BM_RecordingFileDrain(benchmark::State& state) {
  const Drain& d = drain();
  const std::string path = scratchPath("writer.dat");
  std::int64_t bytes = 0;
  for (auto _ : state) {
    std::string error;
    auto file = vorpane::RecordingFile::create(path, error);
    if (!file) {
      state.SkipWithError(error.c_str());
      break;
    }
    file->append(d.ch1.data(), d.ch2.data(), kDrainPairs);
    if (!file->close()) {
      state.SkipWithError(file->error().c_str());
      break;
    }
    bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
  }
  ::unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["pairs"] = kDrainPairs;
}
BENCHMARK(BM_RecordingFileDrain)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The drain's lines formatted once, as the limit writes them.
const std::string& formattedDrain() {
  static const std::string text = [] {
    const Drain& d = drain();
    std::string t;
    for (std::int32_t i = 0; i < kDrainPairs; ++i) {
      t += std::to_string(d.ch1[i]) + "," + std::to_string(d.ch2[i]) + "\n";
    }
    return t;
  }();
  return text;
}

// Truncates `path` and writes `text` with one call, as the writer's flush does at best.
bool writeFormatted(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  std::size_t done = 0;
  while (fd >= 0 && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (fd >= 0) ::close(fd);
  return fd >= 0 && done == text.size();
}

// The same lines formatted once, outside the timing; each iteration writes them with one call.
void BM_WriteFormattedLimit(benchmark::State& state) {
  const std::string& text = formattedDrain();
  const std::string path = scratchPath("limit.dat");
  for (auto _ : state) {
    if (!writeFormatted(path, text)) {
      state.SkipWithError("cannot write the scratch file");
      break;
    }
  }
  ::unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["pairs"] = kDrainPairs;
}
BENCHMARK(BM_WriteFormattedLimit)->Unit(benchmark::kMillisecond)->MinTime(1.0);

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The writer and the limit in turns, in the same iterations: cpu_ratio is the writer's CPU time
// over the limit's (goal: at most 1.5), wall_ratio the same for elapsed time.
void BM_WriterAgainstLimit(benchmark::State& state) {
  const Drain& d = drain();
  const std::string& text = formattedDrain();
  const std::string writerPath = scratchPath("ratio-writer.dat");
  const std::string limitPath = scratchPath("ratio-limit.dat");
  double writerCpu = 0, limitCpu = 0, writerWall = 0, limitWall = 0;
  for (auto _ : state) {
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = processCpuSeconds();
    std::string error;
    auto file = vorpane::RecordingFile::create(writerPath, error);
    if (file) file->append(d.ch1.data(), d.ch2.data(), kDrainPairs);
    if (!file || !file->close()) {
      state.SkipWithError("cannot write the scratch file");
      break;
    }
    const auto wall1 = std::chrono::steady_clock::now();
    const double cpu1 = processCpuSeconds();
    if (!writeFormatted(limitPath, text)) {
      state.SkipWithError("cannot write the scratch file");
      break;
    }
    const auto wall2 = std::chrono::steady_clock::now();
    const double cpu2 = processCpuSeconds();
    writerCpu += cpu1 - cpu0;
    limitCpu += cpu2 - cpu1;
    writerWall += std::chrono::duration<double>(wall1 - wall0).count();
    limitWall += std::chrono::duration<double>(wall2 - wall1).count();
  }
  ::unlink(writerPath.c_str());
  ::unlink(limitPath.c_str());
  if (limitCpu > 0) state.counters["cpu_ratio"] = writerCpu / limitCpu;
  if (limitWall > 0) state.counters["wall_ratio"] = writerWall / limitWall;
}
BENCHMARK(BM_WriterAgainstLimit)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
