// Each recording file format written as a recording writes it: drains of 1,000 samples of both
// channels (100 ms at 100 us), appended and flushed one by one, 2,097,152 samples in all;
// beside the limit any writer of that file has, one write() of the same bytes it holds (the
// formatted lines for the text formats, the codes or the volts for HDF5 and sigrok), measured
// in turns in the same run. Goal: every format within 1.5x of its write() in CPU (user +
// system), judged on the median of the rounds' ratios: each round measures the two back to back
// (in alternating order), so a while in which the shared machine is slower slows both, where
// the best of each alone depends on which of them met a quiet moment; each round starts with
// the earlier rounds' files on the disk (sync(), not timed). Files go to $TMPDIR (or /tmp) and
// are removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recording_writer.h"

namespace {

using pelmor::files::RecordingDescription;
using pelmor::files::RecordingFormat;

constexpr std::int64_t kSamples = 2'097'152;
constexpr int kRounds = 31;

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string scratch(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/pelmor-bench-" +
         std::to_string(::getpid()) + "-" + name;
}

std::vector<char> fileBytes(const std::string& path) {
  std::vector<char> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char block[1 << 16];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) {
    bytes.insert(bytes.end(), block, block + n);
  }
  std::fclose(f);
  return bytes;
}

// The writer's CPU for the whole recording.
double writeRecording(RecordingFormat format, const std::string& path, std::int64_t drain,
                      const std::vector<std::int16_t>& ch1, const std::vector<std::int16_t>& ch2) {
  RecordingDescription description;
  description.unitId = 0;
  description.requestedPeriodNs = 100000;
  description.actualPeriodNs = 100000;
  std::string error;
  const double start = cpuSeconds();
  auto writer = pelmor::files::createWriter(format, path, description, false, error);
  if (!writer) {
    std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), error.c_str());
    std::exit(1);
  }
  for (std::int64_t done = 0; done < kSamples; done += drain) {
    const std::int64_t count = std::min(drain, kSamples - done);
    writer->append(ch1.data() + done, ch2.data() + done, count);
    writer->flush();
  }
  description.sampleCount = kSamples;
  if (!writer->finish(description)) {
    std::fprintf(stderr, "writing %s failed: %s\n", path.c_str(), writer->errorText().c_str());
    std::exit(1);
  }
  return cpuSeconds() - start;
}

// The CPU of writing `bytes` in `pieces` write()s of equal size (1: one plain write()).
double writePlain(const std::string& path, const std::vector<char>& bytes, std::int64_t pieces) {
  const double start = cpuSeconds();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::size_t each =
      (bytes.size() + static_cast<std::size_t>(pieces) - 1) / static_cast<std::size_t>(pieces);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, std::min(each, bytes.size() - done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return cpuSeconds() - start;
}

// The payload one write() of the same contents would carry.
std::vector<char> payload(RecordingFormat format, const std::string& written,
                          const std::vector<std::int16_t>& ch1,
                          const std::vector<std::int16_t>& ch2) {
  if (format == RecordingFormat::Dat || format == RecordingFormat::Csv) return fileBytes(written);
  std::vector<char> bytes;
  const std::size_t each = format == RecordingFormat::Hdf5 ? sizeof(std::uint16_t) : sizeof(float);
  bytes.resize(static_cast<std::size_t>(kSamples) * 2 * each);
  char* out = bytes.data();
  for (std::int64_t i = 0; i < kSamples; ++i) {
    for (const std::int16_t code :
         {ch1[static_cast<std::size_t>(i)], ch2[static_cast<std::size_t>(i)]}) {
      if (format == RecordingFormat::Hdf5) {
        const auto value = static_cast<std::uint16_t>(code);
        std::copy_n(reinterpret_cast<const char*>(&value), each, out);
      } else {
        const auto value =
            static_cast<float>(pelmor::files::codeToVolts(static_cast<std::uint16_t>(code)));
        std::copy_n(reinterpret_cast<const char*>(&value), each, out);
      }
      out += each;
    }
  }
  return bytes;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One table for drains of `drain` samples, each followed by a flush. Beside the ratio to one
// write(), the CPU of the same bytes in one write() per drain: what durability at every drain
// costs any writer at the least.
void run(std::int64_t drain, const std::vector<std::int16_t>& ch1,
         const std::vector<std::int16_t>& ch2, const std::vector<RecordingFormat>& formats) {
  const std::int64_t drains = (kSamples + drain - 1) / drain;
  std::printf(
      "\n%-6s %12s %12s %8s %6s %10s %16s  (%lld samples x 2 channels, drains of %lld, %d "
      "rounds)\n",
      "format", "writer CPU", "write() CPU", "ratio", "goal", "best/best", "write()/drain CPU",
      static_cast<long long>(kSamples), static_cast<long long>(drain), kRounds);
  for (const RecordingFormat format : formats) {
    const std::string name = std::string(pelmor::files::formatName(format));
    const std::string path = scratch(("writer." + name).c_str());
    const std::string plain = scratch(("plain." + name).c_str());
    double writerBest = 1e9;
    double onceBest = 1e9;
    double perDrain = 1e9;
    std::vector<double> ratios;
    // The bytes one write() carries come from the writer's first file.
    (void)writeRecording(format, path, drain, ch1, ch2);
    const std::vector<char> bytes = payload(format, path, ch1, ch2);
    for (int round = 0; round < kRounds; ++round) {
      // What earlier rounds wrote goes to the disk first, outside the timing: its write-back
      // would otherwise run beside whichever of the two is measured.
      ::sync();
      double writer = 0;
      double once = 0;
      if (round % 2 == 0) {
        writer = writeRecording(format, path, drain, ch1, ch2);
        once = writePlain(plain, bytes, 1);
      } else {
        once = writePlain(plain, bytes, 1);
        writer = writeRecording(format, path, drain, ch1, ch2);
      }
      writerBest = std::min(writerBest, writer);
      onceBest = std::min(onceBest, once);
      ratios.push_back(writer / once);
      if (drains > 1) perDrain = std::min(perDrain, writePlain(plain, bytes, drains));
    }
    const double ratio = median(ratios);
    char drained[32] = "-";
    if (drains > 1) std::snprintf(drained, sizeof drained, "%.2f ms", perDrain * 1e3);
    std::printf("%-6s %10.2f ms %10.2f ms %8.2f %6s %10.2f %16s  (%.1f MB)\n", name.c_str(),
                writerBest * 1e3, onceBest * 1e3, ratio, ratio <= 1.5 ? "met" : "no",
                writerBest / onceBest, drained, static_cast<double>(bytes.size()) / 1e6);
    ::unlink(path.c_str());
    ::unlink(plain.c_str());
  }
}

}  // namespace

// Arguments: the formats to measure (dat csv h5 sr; default all of them).
int main(int argc, char** argv) {
  std::vector<RecordingFormat> formats;
  for (int i = 1; i < argc; ++i) {
    const auto format = pelmor::files::formatFromName(argv[i]);
    if (!format) {
      std::fprintf(stderr, "usage: %s [dat|csv|h5|sr]...\n", argv[0]);
      return 2;
    }
    formats.push_back(*format);
  }
  if (formats.empty()) {
    formats = {RecordingFormat::Dat, RecordingFormat::Csv, RecordingFormat::Hdf5,
               RecordingFormat::Sigrok};
  }
  std::vector<std::int16_t> ch1(kSamples);
  std::vector<std::int16_t> ch2(kSamples);
  for (std::int64_t i = 0; i < kSamples; ++i) {
    ch1[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i & 0x0FFF);
    ch2[static_cast<std::size_t>(i)] = static_cast<std::int16_t>((i * 7 + 2048) & 0x0FFF);
  }
  // One drain of everything (as the .dat writer's own benchmark), then the drains of a
  // recording at 100 us, each flushed.
  run(kSamples, ch1, ch2, formats);
  run(1000, ch1, ch2, formats);
  return 0;
}
