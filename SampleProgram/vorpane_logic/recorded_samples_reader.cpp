#include "recorded_samples_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

namespace vorpane {
namespace {

// Longest line: "-32768,-32768\n".
constexpr std::int64_t kMaxLineLength = 14;

int valueLength(std::int16_t value) {
  if (value >= 0 && value < 10) return 1;
  if (value >= 0 && value < 100) return 2;
  if (value >= 0 && value < 1000) return 3;
  if (value >= 0 && value < 10000) return 4;
  char text[8];
  return static_cast<int>(std::to_chars(text, text + sizeof text, value).ptr - text);
}

}  // namespace

int datLineLength(std::int16_t ch1, std::int16_t ch2) {
  return valueLength(ch1) + valueLength(ch2) + 2;
}

RecordedSamplesReader::~RecordedSamplesReader() {
  close();
}

bool RecordedSamplesReader::open(const std::string& path, std::string& error) {
  close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

void RecordedSamplesReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  lines_ = 0;
  bytes_ = 0;
  stride_ = firstStride_;
  offsets_.clear();
}

void RecordedSamplesReader::noteWritten(const std::int16_t* ch1, const std::int16_t* ch2,
                                        std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    if (lines_ % stride_ == 0) {
      if (offsets_.size() >= maxOffsets_) {
        // Keep every other offset: twice the stride, the same memory.
        const std::size_t kept = (offsets_.size() + 1) / 2;
        for (std::size_t k = 0; k < kept; ++k) offsets_[k] = offsets_[2 * k];
        offsets_.resize(kept);
        stride_ *= 2;
      }
      if (lines_ % stride_ == 0) offsets_.push_back(bytes_);
    }
    bytes_ += datLineLength(ch1[i], ch2[i]);
    ++lines_;
  }
}

bool RecordedSamplesReader::read(std::int64_t first, std::int64_t count,
                                 std::vector<std::int16_t>& ch1,
                                 std::vector<std::int16_t>& ch2) const {
  ch1.clear();
  ch2.clear();
  if (fd_ < 0 || first < 0 || count < 0 || first + count > lines_) return false;
  if (count == 0) return true;
  const std::int64_t entry = first / stride_;
  const std::int64_t start = offsets_[entry];
  const std::int64_t skip = first - entry * stride_;
  // At most kMaxLineLength bytes a line, and never past what was written.
  const std::int64_t wanted = std::min(bytes_ - start, (skip + count) * kMaxLineLength);
  std::string buffer(static_cast<std::size_t>(wanted), '\0');
  std::int64_t got = 0;
  while (got < wanted) {
    const ssize_t n = ::pread(fd_, buffer.data() + got, static_cast<std::size_t>(wanted - got),
                              static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  ch1.reserve(static_cast<std::size_t>(count));
  ch2.reserve(static_cast<std::size_t>(count));
  const char* p = buffer.data();
  const char* const stop = buffer.data() + got;
  for (std::int64_t line = 0; line < skip + count; ++line) {
    int a = 0;
    int b = 0;
    auto r = std::from_chars(p, stop, a);
    if (r.ec != std::errc() || r.ptr == stop || *r.ptr != ',') return false;
    r = std::from_chars(r.ptr + 1, stop, b);
    if (r.ec != std::errc() || r.ptr == stop || *r.ptr != '\n') return false;
    p = r.ptr + 1;
    if (line >= skip) {
      ch1.push_back(static_cast<std::int16_t>(a));
      ch2.push_back(static_cast<std::int16_t>(b));
    }
  }
  return true;
}

}  // namespace vorpane
