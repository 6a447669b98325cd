#include "recording_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace vorpane {
namespace {

// "-32768,-32768\n"
constexpr std::size_t kMaxLineLength = 14;

// Sample codes are 0 ... 4095: their texts come from a table, anything else from to_chars.
struct CodeTexts {
  char text[4096][4];
  std::uint8_t length[4096];
};

const CodeTexts& codeTexts() {
  static const CodeTexts table = [] {
    CodeTexts t{};
    for (int code = 0; code < 4096; ++code) {
      const auto result = std::to_chars(t.text[code], t.text[code] + 4, code);
      t.length[code] = static_cast<std::uint8_t>(result.ptr - t.text[code]);
    }
    return t;
  }();
  return table;
}

// Writes `value` at `out` (at most 6 characters) and returns the end.
char* putValue(char* out, std::int16_t value) {
  if (value >= 0 && value < 4096) {
    const CodeTexts& texts = codeTexts();
    std::memcpy(out, texts.text[value], 4);
    return out + texts.length[value];
  }
  return std::to_chars(out, out + 6, value).ptr;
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
  if (count <= 0) return;
  // Lines are written straight into the buffer, which grows geometrically ahead of them: one
  // big drain must neither copy the buffer over and over nor pay per line for appending.
  const std::size_t used = pending_.size();
  const std::size_t need = used + static_cast<std::size_t>(count) * kMaxLineLength;
  if (pending_.capacity() < need) pending_.reserve(std::max(need, pending_.capacity() * 2));
  pending_.resize(need);
  char* out = pending_.data() + used;
  for (std::int32_t i = 0; i < count; ++i) {
    out = putValue(out, ch1[i]);
    *out++ = ',';
    out = putValue(out, ch2[i]);
    *out++ = '\n';
  }
  pending_.resize(static_cast<std::size_t>(out - pending_.data()));
  pendingLines_ += count;
}

bool RecordingFile::flush() {
  if (fd_ < 0 || !error_.empty()) {
    pending_.clear();
    pendingLines_ = 0;
    return error_.empty();
  }
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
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
  pending_.clear();
  pendingLines_ = 0;
  return true;
}

void RecordingFile::keepWholeLines(std::size_t written) {
  // A partly written line is cut off: the file ends with a line feed, and its line count is
  // the number of pairs it holds. (A file that cannot be truncated, a device, keeps it.)
  const std::size_t lastFeed = written == 0 ? std::string::npos : pending_.rfind('\n', written - 1);
  const std::size_t whole = lastFeed == std::string::npos ? 0 : lastFeed + 1;
  if (whole < written) (void)::ftruncate(fd_, size_ + static_cast<off_t>(whole));
  lines_ += static_cast<std::int32_t>(std::count(pending_.begin(), pending_.begin() + whole, '\n'));
  size_ += static_cast<off_t>(whole);
  pending_.clear();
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
