#include "text_writers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "json_fields.h"

namespace pelmor::files {
namespace {

// Whole lines are collected here and written with one write() each time it fills, so that a
// failed write leaves the file cut at a line's end: the writer then truncates to what was
// written in full.
constexpr std::size_t kBufferBytes = 256 * 1024;
constexpr std::size_t kLongestLine = 64;

std::string errnoText() {
  return std::strerror(errno != 0 ? errno : EIO);
}

// A code's text with the separator after it, copied as one 8-byte slot (the line buffer keeps
// that much room): the lines cost a table look-up per code, not a conversion.
struct CodeText {
  char chars[8];
  std::uint8_t length;
};
using CodeTexts = std::array<CodeText, 4096>;

CodeTexts makeCodeTexts(char separator) {
  CodeTexts texts{};
  for (std::size_t code = 0; code < texts.size(); ++code) {
    const int n =
        std::snprintf(texts[code].chars, sizeof texts[code].chars, "%zu%c", code, separator);
    texts[code].length = static_cast<std::uint8_t>(n);
  }
  return texts;
}

char* appendCode(char* out, std::int16_t code, const CodeTexts& texts) {
  const CodeText& text = texts[static_cast<std::uint16_t>(code) & 0x0FFFu];
  std::memcpy(out, text.chars, sizeof text.chars);
  return out + text.length;
}

class TextWriter : public RecordingWriter {
 public:
  TextWriter(int fd, bool ownsFd, std::string path, RecordingDescription description)
      : fd_(fd), ownsFd_(ownsFd), path_(std::move(path)), description_(std::move(description)) {
    buffer_.resize(kBufferBytes);
  }
  ~TextWriter() override {
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
  }

  bool append(const std::int16_t* ch1, const std::int16_t* ch2, std::int64_t count) override {
    if (failed() || fd_ < 0) return false;
    for (std::int64_t i = 0; i < count; ++i) {
      if (used_ + kLongestLine > buffer_.size() && !drainBuffer()) return false;
      char* line = buffer_.data() + used_;
      used_ +=
          static_cast<std::size_t>(formatLine(line, ch1 ? ch1[i] : 0, ch2 ? ch2[i] : 0) - line);
      ++samples_;
    }
    return true;
  }

  bool flush() override {
    if (failed() || fd_ < 0) return false;
    return drainBuffer();
  }

  bool finish(const RecordingDescription& final) override {
    if (fd_ < 0) return !failed();
    // The samples first, then the text after them: a failure while writing that text never
    // counts its lines as samples.
    if (flush()) {
      const std::string tail = trailer(final);
      if (!tail.empty()) writeText(tail);
    }
    if (ownsFd_ && ::close(fd_) != 0 && !failed()) fail(errnoText());
    fd_ = -1;
    if (!failed()) finished(final);
    return !failed();
  }

 protected:
  virtual char* formatLine(char* out, std::int16_t ch1, std::int16_t ch2) = 0;
  virtual void finished(const RecordingDescription&) {}
  // Text written after the last line, before the file closes.
  virtual std::string trailer(const RecordingDescription&) { return {}; }

  // Writes text that is no sample line (a header, a trailer) at once.
  bool writeText(const std::string& text) {
    if (!drainBuffer()) return false;
    if (!writeAll(text.data(), text.size())) return fail(errnoText());
    fileBytes_ += static_cast<off_t>(text.size());
    return true;
  }
  const RecordingDescription& description() const { return description_; }
  const std::string& path() const { return path_; }

 private:
  // Writes all of [data, data + size) or fails with errno set; `written_` says how far it got.
  bool writeAll(const char* data, std::size_t size) {
    written_ = 0;
    while (written_ < size) {
      const ssize_t n = ::write(fd_, data + written_, size - written_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        return false;
      }
      written_ += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Writes the buffered sample lines. On a failure (a full disk) the file is cut back to the
  // last whole line that reached it, so that it holds exactly samplesInFile() lines.
  bool drainBuffer() {
    if (used_ == 0) return !failed();
    if (!writeAll(buffer_.data(), used_)) {
      const int cause = errno;
      std::size_t whole = written_;
      while (whole > 0 && buffer_[whole - 1] != '\n') --whole;
      // What cannot be truncated (a pipe, a device) keeps what reached it.
      if (whole < written_) (void)::ftruncate(fd_, fileBytes_ + static_cast<off_t>(whole));
      samplesInFile_ += std::count(buffer_.data(), buffer_.data() + whole, '\n');
      fileBytes_ += static_cast<off_t>(whole);
      used_ = 0;
      readerGone_ = cause == EPIPE;
      return fail(std::strerror(cause));
    }
    samplesInFile_ += std::count(buffer_.data(), buffer_.data() + used_, '\n');
    fileBytes_ += static_cast<off_t>(used_);
    used_ = 0;
    return true;
  }

  int fd_;  // -1 once closed
  bool ownsFd_;
  std::string path_;
  RecordingDescription description_;
  std::vector<char> buffer_;  // whole sample lines only
  std::size_t used_ = 0;
  std::size_t written_ = 0;
  off_t fileBytes_ = 0;  // header and whole lines
};

class DatWriter final : public TextWriter {
 public:
  DatWriter(int fd, bool ownsFd, std::string path, RecordingDescription description, bool sidecar)
      : TextWriter(fd, ownsFd, std::move(path), std::move(description)), sidecar_(sidecar) {}

 private:
  char* formatLine(char* out, std::int16_t ch1, std::int16_t ch2) override {
    static const CodeTexts first = makeCodeTexts(',');
    static const CodeTexts second = makeCodeTexts('\n');
    return appendCode(appendCode(out, ch1, first), ch2, second);
  }
  void finished(const RecordingDescription& final) override {
    if (!sidecar_) return;
    const std::string why = writeSidecar(path(), final);
    if (!why.empty()) fail(why);
  }
  bool sidecar_;
};

class CsvWriter final : public TextWriter {
 public:
  CsvWriter(int fd, bool ownsFd, std::string path, RecordingDescription description)
      : TextWriter(fd, ownsFd, std::move(path), std::move(description)) {
    periodNs_ = this->description().actualPeriodNs;
  }

  bool writeHeader() {
    std::string header;
    for (const MetadataField& field : describe(description())) {
      header += "# " + field.key + ": " + fieldText(field.value) + "\n";
    }
    header += periodNs_ > 0 ? "time_s" : "sample";
    if (description().ch1) header += ",ch1_V";
    if (description().ch2) header += ",ch2_V";
    header += "\n";
    return writeText(header);
  }

 protected:
  // What became known only at the end (the end cause, the count, ...), as comment lines after
  // the samples: readers that skip "#" lines skip them too.
  std::string trailer(const RecordingDescription& final) override {
    std::map<std::string, std::string> before;
    for (const MetadataField& field : describe(description()))
      before[field.key] = fieldText(field.value);
    std::string text;
    for (const MetadataField& field : describe(final)) {
      const std::string value = fieldText(field.value);
      const auto known = before.find(field.key);
      if (known == before.end() || known->second != value) {
        text += "# " + field.key + ": " + value + "\n";
      }
    }
    return text;
  }

 private:
  char* formatLine(char* out, std::int16_t ch1, std::int16_t ch2) override {
    const std::int64_t index = samples_;
    if (periodNs_ > 0) {
      out = appendSeconds(out, std::llround(static_cast<double>(index) * periodNs_));
    } else {
      out = appendUnsigned(out, static_cast<std::uint64_t>(index));
    }
    if (description().ch1) out = appendVolts(out, ch1);
    if (description().ch2) out = appendVolts(out, ch2);
    *out++ = '\n';
    return out;
  }

  // ",-2.5000": the code's volts to four decimals, from a table made once (4096 codes).
  static char* appendVolts(char* out, std::int16_t code) {
    const VoltsText& text = voltsTable()[static_cast<std::uint16_t>(code) & 0x0FFFu];
    *out++ = ',';
    std::memcpy(out, text.chars, sizeof text.chars);
    return out + text.length;
  }

  struct VoltsText {
    char chars[8];
    std::uint8_t length;
  };
  static const std::array<VoltsText, 4096>& voltsTable() {
    static const std::array<VoltsText, 4096> table = [] {
      std::array<VoltsText, 4096> t{};
      for (std::size_t code = 0; code < t.size(); ++code) {
        char text[16];
        const int n =
            std::snprintf(text, sizeof text, "%.4f", codeToVolts(static_cast<std::uint16_t>(code)));
        std::memcpy(t[code].chars, text, sizeof t[code].chars);
        t[code].length = static_cast<std::uint8_t>(n);
      }
      return t;
    }();
    return table;
  }

  static char* appendUnsigned(char* out, std::uint64_t value) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) *out++ = digits[--n];
    return out;
  }

  // Whole nanoseconds as seconds, exactly: "0", "0.0001", "12.3456789".
  static char* appendSeconds(char* out, long long ns) {
    out = appendUnsigned(out, static_cast<std::uint64_t>(ns / 1000000000));
    long long fraction = ns % 1000000000;
    if (fraction == 0) return out;
    char digits[9];
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    int last = 8;
    while (digits[last] == '0') --last;
    *out++ = '.';
    std::memcpy(out, digits, static_cast<std::size_t>(last + 1));
    return out + last + 1;
  }

  double periodNs_ = 0;
};

int createFile(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) error = errnoText();
  return fd;
}

std::unique_ptr<RecordingWriter> startCsv(std::unique_ptr<CsvWriter> writer, std::string& error) {
  if (!writer->writeHeader()) {
    error = writer->errorText();
    return nullptr;
  }
  return writer;
}

}  // namespace

std::unique_ptr<RecordingWriter> createDatWriter(const std::string& path,
                                                 const RecordingDescription& description,
                                                 bool sidecar, std::string& error) {
  const int fd = createFile(path, error);
  if (fd < 0) return nullptr;
  if (sidecar) {
    error = writeSidecar(path, description);
    if (!error.empty()) {
      ::close(fd);
      return nullptr;
    }
  }
  return std::make_unique<DatWriter>(fd, true, path, description, sidecar);
}

std::unique_ptr<RecordingWriter> createCsvWriter(const std::string& path,
                                                 const RecordingDescription& description,
                                                 std::string& error) {
  const int fd = createFile(path, error);
  if (fd < 0) return nullptr;
  return startCsv(std::make_unique<CsvWriter>(fd, true, path, description), error);
}

std::unique_ptr<RecordingWriter> createTextStreamWriter(RecordingFormat format, int fd,
                                                        const RecordingDescription& description,
                                                        std::string& error) {
  if (format == RecordingFormat::Dat) {
    return std::make_unique<DatWriter>(fd, false, std::string(), description, false);
  }
  if (format == RecordingFormat::Csv) {
    return startCsv(std::make_unique<CsvWriter>(fd, false, std::string(), description), error);
  }
  error = "only .dat and .csv recordings can be written to a stream";
  return nullptr;
}

}  // namespace pelmor::files
