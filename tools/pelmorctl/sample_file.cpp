#include "sample_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pelmordrv.h"
#include "sample_volts.h"

namespace pelmorctl {
namespace {

// Lines are written out in blocks of about this size: few system calls, little lost to a crash.
constexpr std::size_t kBlockBytes = 64 * 1024;

}  // namespace

std::unique_ptr<SampleFile> SampleFile::create(const RecordOptions& options, double actualPeriodNs,
                                               std::string& error) {
  const bool toStandardOutput = options.outputPath == kStandardOutputName;
  const int fd = toStandardOutput ? STDOUT_FILENO
                                  : ::open(options.outputPath.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<SampleFile> file(new SampleFile(fd, !toStandardOutput, options, actualPeriodNs));
  if (file->format_ == FileFormat::Csv) {
    const char* time = file->periodSeconds_ > 0 ? "time_s" : "sample";
    const char* volts = file->channelMode_ == PELMOR_CH1   ? "ch1_V"
                        : file->channelMode_ == PELMOR_CH2 ? "ch2_V"
                                                           : "ch1_V,ch2_V";
    file->pending_ = std::string(time) + "," + volts + "\n";
    if (!file->writePending()) {
      error = file->errorText();
      return nullptr;
    }
  }
  return file;
}

SampleFile::SampleFile(int fd, bool ownsFd, const RecordOptions& options, double actualPeriodNs)
    : fd_(fd),
      ownsFd_(ownsFd),
      format_(options.format),
      channelMode_(options.channelMode),
      periodSeconds_(actualPeriodNs / 1e9) {
  pending_.reserve(kBlockBytes + 64);
}

SampleFile::~SampleFile() {
  if (fd_ >= 0 && ownsFd_) ::close(fd_);
}

void SampleFile::fail(int cause) {
  if (!error_.empty()) return;
  error_ = std::strerror(cause);
  readerGone_ = cause == EPIPE;
}

void SampleFile::formatLine(std::int16_t ch1, std::int16_t ch2) {
  char line[96];
  int length = 0;
  if (format_ == FileFormat::Dat) {
    length = std::snprintf(line, sizeof line, "%d,%d\n", ch1, ch2);
  } else {
    const long long index = linesWritten_ + pendingLines_;
    length = periodSeconds_ > 0 ? std::snprintf(line, sizeof line, "%.9g",
                                                static_cast<double>(index) * periodSeconds_)
                                : std::snprintf(line, sizeof line, "%lld", index);
    if (channelMode_ != PELMOR_CH2) {
      length += std::snprintf(line + length, sizeof line - length, ",%.4f", codeToVolts(ch1));
    }
    if (channelMode_ != PELMOR_CH1) {
      length += std::snprintf(line + length, sizeof line - length, ",%.4f", codeToVolts(ch2));
    }
    line[length++] = '\n';
  }
  pending_.append(line, static_cast<std::size_t>(length));
  ++pendingLines_;
}

bool SampleFile::append(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count) {
  if (!error_.empty() || fd_ < 0) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    formatLine(ch1[i], ch2[i]);
    if (pending_.size() >= kBlockBytes && !writePending()) return false;
  }
  return true;
}

bool SampleFile::writePending() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(n < 0 ? errno : ENOSPC);
      // A line cut short is cut off again: the file ends with a line feed and holds exactly
      // the lines counted. (What cannot be truncated, a pipe or a device, keeps it.)
      std::size_t whole = done;
      while (whole > 0 && pending_[whole - 1] != '\n') --whole;
      if (whole < done) (void)::ftruncate(fd_, bytesWritten_ + static_cast<off_t>(whole));
      for (std::size_t i = 0; i < whole; ++i) linesWritten_ += pending_[i] == '\n';
      bytesWritten_ += static_cast<off_t>(whole);
      pending_.clear();
      pendingLines_ = 0;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  bytesWritten_ += static_cast<off_t>(done);
  linesWritten_ += pendingLines_;
  pending_.clear();
  pendingLines_ = 0;
  return true;
}

bool SampleFile::flush() {
  if (!error_.empty() || fd_ < 0) return false;
  return writePending();
}

bool SampleFile::close() {
  if (fd_ < 0) return error_.empty();
  if (error_.empty()) writePending();
  if (ownsFd_ && ::close(fd_) != 0) fail(errno);
  fd_ = -1;
  return error_.empty();
}

}  // namespace pelmorctl
