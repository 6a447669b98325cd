// Writing one full drain (2,097,152 pairs) to a .dat file with the sample application's own
// writer, beside the limit that any writer of those lines has: one write() of the same bytes
// already formatted. The files go to $TMPDIR (or /tmp) and are removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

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

// The same lines formatted once, outside the timing; each iteration truncates the file and
// writes them with one call, as the writer's flush does at best.
void BM_WriteFormattedLimit(benchmark::State& state) {
  const Drain& d = drain();
  std::string text;
  for (std::int32_t i = 0; i < kDrainPairs; ++i) {
    text += std::to_string(d.ch1[i]) + "," + std::to_string(d.ch2[i]) + "\n";
  }
  const std::string path = scratchPath("limit.dat");
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    std::size_t done = 0;
    while (fd >= 0 && done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (fd < 0 || done != text.size()) {
      state.SkipWithError("cannot write the scratch file");
      if (fd >= 0) ::close(fd);
      break;
    }
    ::close(fd);
  }
  ::unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["pairs"] = kDrainPairs;
}
BENCHMARK(BM_WriteFormattedLimit)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
