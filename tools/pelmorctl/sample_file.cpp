/*
 * Writes a recording as text through a buffered stdio stream. create() opens the file and writes
 * the CSV header, append() formats lines into the buffer, and flush() passes them on and notes how
 * many have gone. Failed writes, flushes and closes go through fail(), which keeps the first
 * error; from then on append() and flush() return false at once, while close() still releases the
 * stream.
 */
#include "sample_file.h"

#include <cerrno>
#include <cstring>

#include "pelmordrv.h"
#include "sample_volts.h"

namespace pelmorctl {

std::unique_ptr<SampleFile> SampleFile::create(const RecordOptions& options, double actualPeriodNs,
                                               std::string& error) {
  std::FILE* file = std::fopen(options.outputPath.c_str(), "w");
  if (file == nullptr) {
    error = std::strerror(errno);
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique. From here on the object owns the
  // stream, so the failing return below closes it too.
  std::unique_ptr<SampleFile> sampleFile(new SampleFile(file, options, actualPeriodNs));
  if (!sampleFile->writeHeader()) {
    error = sampleFile->errorText();
    return nullptr;
  }
  return sampleFile;
}

SampleFile::SampleFile(std::FILE* file, const RecordOptions& options, double actualPeriodNs)
    : file_(file),
      format_(options.format),
      channelMode_(options.channelMode),
      periodSeconds_(actualPeriodNs / 1e9) {}

SampleFile::~SampleFile() {
  // Closes without reporting a failure; a caller that needs the outcome calls close() first.
  if (file_ != nullptr) std::fclose(file_);
}

// Callers set errno to 0 before they write, so an old value is not taken for the cause; if it is
// still 0, EIO stands in. Returns false so that callers can return its result directly.
bool SampleFile::fail() {
  if (error_.empty()) {
    const int cause = errno != 0 ? errno : EIO;
    error_ = std::strerror(cause);
    readerGone_ = cause == EPIPE;
  }
  return false;
}

bool SampleFile::writeHeader() {
  if (format_ != FileFormat::Csv) return true;
  const char* time = periodSeconds_ > 0 ? "time_s" : "sample";
  const char* volts = channelMode_ == PELMOR_CH1   ? "ch1_V"
                      : channelMode_ == PELMOR_CH2 ? "ch2_V"
                                                   : "ch1_V,ch2_V";
  errno = 0;
  if (std::fprintf(file_, "%s,%s\n", time, volts) < 0) return fail();
  return true;
}

bool SampleFile::append(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count) {
  if (!error_.empty() || file_ == nullptr) return false;
  errno = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    int written = 0;
    if (format_ == FileFormat::Dat) {
      // Both codes are written whatever the channel mode, so a dat line has two columns in every
      // case.
      written = std::fprintf(file_, "%d,%d\n", ch1[i], ch2[i]);
    } else {
      if (periodSeconds_ > 0) {
        // Time counts from the file's first line, pre-trigger samples included: at 1 ms, line
        // index 250 gives 0.25.
        written = std::fprintf(file_, "%.9g", static_cast<double>(lines_) * periodSeconds_);
      } else {
        written = std::fprintf(file_, "%lld", static_cast<long long>(lines_));
      }
      if (written >= 0 && channelMode_ != PELMOR_CH2) {
        written = std::fprintf(file_, ",%.4f", codeToVolts(ch1[i]));
      }
      if (written >= 0 && channelMode_ != PELMOR_CH1) {
        written = std::fprintf(file_, ",%.4f", codeToVolts(ch2[i]));
      }
      if (written >= 0) written = std::fputc('\n', file_);
    }
    // A line that fails partway is not counted, though its beginning may already be in the stream.
    if (written < 0) return fail();
    ++lines_;
  }
  return true;
}

bool SampleFile::flush() {
  if (!error_.empty() || file_ == nullptr) return false;
  errno = 0;
  if (std::fflush(file_) != 0) return fail();
  linesFlushed_ = lines_;
  return true;
}

bool SampleFile::close() {
  // A repeated call does no work and gives the earlier outcome again.
  if (file_ == nullptr) return error_.empty();
  errno = 0;
  const bool flushed = std::fflush(file_) == 0;
  // After a failed write the stream may have dropped its buffer, so a later flush that
  // succeeds proves nothing about those lines.
  if (flushed && error_.empty()) linesFlushed_ = lines_;
  if (!flushed) fail();
  const bool closed = std::fclose(file_) == 0;
  // fclose releases the stream even when it fails, so the pointer is cleared either way; otherwise
  // the destructor would close it twice.
  file_ = nullptr;
  if (!closed) fail();
  return error_.empty();
}

}  // namespace pelmorctl
