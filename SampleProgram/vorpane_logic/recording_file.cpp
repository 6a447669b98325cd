#include "recording_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "code_texts.h"

namespace vorpane {
namespace {

// "-32768,-32768\n"
constexpr std::size_t kMaxLineLength = 14;
// Lines are formatted into a buffer of this size, written out whenever it is full: it stays in
// the cache, and a full drain costs no fresh pages.
constexpr std::size_t kBufferBytes = 256 * 1024;

using pelmor::files::CodeSlot;
using pelmor::files::kCodeTexts;

// Writes `value` and `separator` at `out` (at least kCodeSlotBytes of room) and returns the
// end: a sample code from the table, anything else from to_chars.
inline char* putValue(char* out, std::int16_t value, const CodeSlot* slots, char separator) {
  if (value >= 0 && value < 4096)
    return pelmor::files::putCode(out, static_cast<std::uint16_t>(value), slots);
  out = std::to_chars(out, out + 6, value).ptr;
  *out++ = separator;
  return out;
}

}  // namespace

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
  if (fd_ < 0 || !error_.empty()) return;  // nothing more goes into a file after a failure
  if (!pending_) pending_.reset(new char[kBufferBytes]);
  char* const begin = pending_.get();
  std::int32_t done = 0;
  while (done < count) {
    const auto room = static_cast<std::int32_t>(
        (kBufferBytes - pelmor::files::kCodeSlotBytes - pendingSize_) / kMaxLineLength);
    if (room == 0) {
      if (!writePending()) return;
      continue;
    }
    const std::int32_t end = done + std::min(room, count - done);
    char* out = begin + pendingSize_;
    for (std::int32_t i = done; i < end; ++i) {
      out = putValue(out, ch1[i], kCodeTexts.first, ',');
      out = putValue(out, ch2[i], kCodeTexts.second, '\n');
    }
    pendingSize_ = static_cast<std::size_t>(out - begin);
    pendingLines_ += end - done;
    done = end;
  }
}

bool RecordingFile::flush() {
  if (fd_ < 0 || !error_.empty()) {
    pendingSize_ = 0;
    pendingLines_ = 0;
    return error_.empty();
  }
  return writePending();
}

bool RecordingFile::writePending() {
  std::size_t done = 0;
  while (done < pendingSize_) {
    const ssize_t n = ::write(fd_, pending_.get() + done, pendingSize_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = std::strerror(n < 0 ? errno : ENOSPC);
      keepWholeLines(done);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += static_cast<off_t>(done);
  lines_ += pendingLines_;
  pendingSize_ = 0;
  pendingLines_ = 0;
  return true;
}

void RecordingFile::keepWholeLines(std::size_t written) {
  // A partly written line is cut off: the file ends with a line feed, and its line count is
  // the number of pairs it holds. (A file that cannot be truncated, a device, keeps it.)
  const char* const begin = pending_.get();
  std::size_t whole = written;
  while (whole > 0 && begin[whole - 1] != '\n') --whole;
  if (whole < written) (void)::ftruncate(fd_, size_ + static_cast<off_t>(whole));
  lines_ += static_cast<std::int32_t>(std::count(begin, begin + whole, '\n'));
  size_ += static_cast<off_t>(whole);
  pendingSize_ = 0;
  pendingLines_ = 0;
}

bool RecordingFile::close() {
  if (fd_ < 0) return error_.empty();
  bool ok = flush();
  if (::close(fd_) != 0 && ok) {
    error_ = std::strerror(errno);
    ok = false;
  }
  fd_ = -1;
  return ok;
}

}  // namespace vorpane
