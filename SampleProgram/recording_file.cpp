#include "recording_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace vorpane {

std::unique_ptr<RecordingFile> RecordingFile::create(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<RecordingFile>(new RecordingFile(fd, path));
}

RecordingFile::RecordingFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

RecordingFile::~RecordingFile() {
  close();
}

void RecordingFile::append(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count) {
  // A 16-bit value takes at most 6 characters; each gets a field of 8, so the compiler can see
  // that the separators stay inside the line.
  constexpr std::ptrdiff_t kField = 8;
  // Grow geometrically ahead of the lines: one big drain must not copy the buffer over and over.
  const std::size_t need = pending_.size() + static_cast<std::size_t>(std::max(count, 0)) * 12;
  if (pending_.capacity() < need) pending_.reserve(std::max(need, pending_.capacity() * 2));
  char line[2 * kField + 2];
  for (std::int32_t i = 0; i < count; ++i) {
    char* end = std::to_chars(line, line + kField, ch1[i]).ptr;
    *end++ = ',';
    end = std::to_chars(end, end + kField, ch2[i]).ptr;
    *end++ = '\n';
    pending_.append(line, end);
  }
}

bool RecordingFile::flush() {
  if (fd_ < 0) return pending_.empty();
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = std::strerror(n < 0 ? errno : ENOSPC);
      pending_.erase(0, done);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
  return true;
}

bool RecordingFile::close() {
  if (fd_ < 0) return error_.empty();
  bool ok = flush();
  // A write that failed is not retried: the lines it could not write are dropped with it.
  pending_.clear();
  if (::close(fd_) != 0 && ok) {
    error_ = std::strerror(errno);
    ok = false;
  }
  fd_ = -1;
  return ok;
}

}  // namespace vorpane
