#include "text_writers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

char* appendCode(char* out, unsigned code) {
  if (code >= 1000) *out++ = static_cast<char>('0' + code / 1000);
  if (code >= 100) *out++ = static_cast<char>('0' + code / 100 % 10);
  if (code >= 10) *out++ = static_cast<char>('0' + code / 10 % 10);
  *out++ = static_cast<char>('0' + code % 10);
  return out;
}

class TextWriter : public RecordingWriter {
 public:
  TextWriter(int fd, std::string path, RecordingDescription description)
      : fd_(fd), path_(std::move(path)), description_(std::move(description)) {
    buffer_.resize(kBufferBytes);
  }
  ~TextWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool append(const std::int16_t* ch1, const std::int16_t* ch2, std::int64_t count) override {
    if (failed() || fd_ < 0) return false;
    for (std::int64_t i = 0; i < count; ++i) {
      if (used_ + kLongestLine > buffer_.size() && !drainBuffer()) return false;
      char* line = buffer_.data() + used_;
      used_ +=
          static_cast<std::size_t>(formatLine(line, ch1 ? ch1[i] : 0, ch2 ? ch2[i] : 0) - line);
      ++samples_;
      ++pendingLines_;
    }
    return true;
  }

  bool flush() override {
    if (failed() || fd_ < 0) return false;
    if (!drainBuffer()) return false;
    samplesFlushed_ = samples_;
    return true;
  }

  bool finish(const RecordingDescription& final) override {
    if (fd_ < 0) return !failed();
    const std::string tail = trailer(final);
    if (!tail.empty() && !failed()) writeText(tail);
    const bool flushed = flush();
    if (::close(fd_) != 0 && flushed) fail(errnoText());
    fd_ = -1;
    if (!failed()) finished(final);
    return !failed();
  }

 protected:
  virtual char* formatLine(char* out, std::int16_t ch1, std::int16_t ch2) = 0;
  virtual void finished(const RecordingDescription&) {}
  // Text written after the last line, before the file closes.
  virtual std::string trailer(const RecordingDescription&) { return {}; }

  bool writeText(const std::string& text) {
    if (used_ + text.size() > buffer_.size() && !drainBuffer()) return false;
    if (text.size() > buffer_.size()) buffer_.resize(text.size());
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
    return drainBuffer();
  }
  const RecordingDescription& description() const { return description_; }
  const std::string& path() const { return path_; }

 private:
  bool drainBuffer() {
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t wrote = ::write(fd_, buffer_.data() + done, used_ - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        const std::string why = errnoText();
        // Keep the file at its last whole line: what was written of this buffer is cut off.
        if (::ftruncate(fd_, fileBytes_) == 0) ::lseek(fd_, fileBytes_, SEEK_SET);
        pendingLines_ = 0;
        used_ = 0;
        return fail(why);
      }
      done += static_cast<std::size_t>(wrote);
    }
    fileBytes_ += static_cast<off_t>(used_);
    used_ = 0;
    pendingLines_ = 0;
    return true;
  }

  int fd_;
  std::string path_;
  RecordingDescription description_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::int64_t pendingLines_ = 0;
  off_t fileBytes_ = 0;
};

class DatWriter final : public TextWriter {
 public:
  DatWriter(int fd, std::string path, RecordingDescription description, bool sidecar)
      : TextWriter(fd, std::move(path), std::move(description)), sidecar_(sidecar) {}

 private:
  char* formatLine(char* out, std::int16_t ch1, std::int16_t ch2) override {
    out = appendCode(out, static_cast<std::uint16_t>(ch1) & 0xFFFFu);
    *out++ = ',';
    out = appendCode(out, static_cast<std::uint16_t>(ch2) & 0xFFFFu);
    *out++ = '\n';
    return out;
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
  CsvWriter(int fd, std::string path, RecordingDescription description)
      : TextWriter(fd, std::move(path), std::move(description)) {
    periodSeconds_ = this->description().actualPeriodNs / 1e9;
  }

  bool writeHeader() {
    std::string header;
    for (const MetadataField& field : describe(description())) {
      header += "# " + field.key + ": " + fieldText(field.value) + "\n";
    }
    header += periodSeconds_ > 0 ? "time_s" : "sample";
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
    int n = 0;
    const std::int64_t index = samples_;
    if (periodSeconds_ > 0) {
      n = std::snprintf(out, kLongestLine, "%.9g", static_cast<double>(index) * periodSeconds_);
    } else {
      n = std::snprintf(out, kLongestLine, "%lld", static_cast<long long>(index));
    }
    out += n;
    if (description().ch1)
      out += std::snprintf(out, 16, ",%.4f", codeToVolts(static_cast<std::uint16_t>(ch1)));
    if (description().ch2)
      out += std::snprintf(out, 16, ",%.4f", codeToVolts(static_cast<std::uint16_t>(ch2)));
    *out++ = '\n';
    return out;
  }
  double periodSeconds_ = 0;
};

int createFile(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) error = errnoText();
  return fd;
}

}  // namespace

std::string sidecarPath(const std::string& datPath) {
  return datPath + ".json";
}

std::string writeSidecar(const std::string& datPath, const RecordingDescription& description) {
  const std::string target = sidecarPath(datPath);
  const std::string temporary = target + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return "cannot write " + target + ": " + errnoText();
  const std::string json = fieldsToJson(describe(description));
  const bool written = std::fwrite(json.data(), 1, json.size(), file) == json.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
    const std::string why = errnoText();
    std::remove(temporary.c_str());
    return "cannot write " + target + ": " + why;
  }
  return {};
}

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
  return std::make_unique<DatWriter>(fd, path, description, sidecar);
}

std::unique_ptr<RecordingWriter> createCsvWriter(const std::string& path,
                                                 const RecordingDescription& description,
                                                 std::string& error) {
  const int fd = createFile(path, error);
  if (fd < 0) return nullptr;
  auto writer = std::make_unique<CsvWriter>(fd, path, description);
  if (!writer->writeHeader()) {
    error = writer->errorText();
    return nullptr;
  }
  return writer;
}

}  // namespace pelmor::files
