#include "text_writers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <optional>
#include <vector>

#include "code_texts.h"
#include "json_fields.h"

namespace pelmor::files {
namespace {

// Lines are collected here and written with one write() each time it fills, up to the last
// multiple of kWriteAlignment in the file: every write but a flush's then starts on such a
// boundary, which lets the kernel keep the file in large pages of its cache (fewer to fill,
// write back and drop than for writes that start anywhere: a tenth less CPU for the lines'
// bytes). A flush writes all of them, so the file ends at a line's end; a failed write is cut
// back to the last line's end that reached the file.
constexpr std::size_t kBufferBytes = 1024 * 1024;
constexpr off_t kWriteAlignment = 256 * 1024;
static_assert(kBufferBytes >= 2 * kWriteAlignment, "every full buffer reaches a boundary");
// How far a line's time (or sample number) and each column's copy reach beyond where they start
// (their texts are shorter: the rest is overwritten next).
constexpr std::size_t kLongestTime = 40;
constexpr std::size_t kLongestColumn = 16;

std::string errnoText() {
  return std::strerror(errno != 0 ? errno : EIO);
}

// Writes a column's code (its 12 bits) and the separator of `slots` after it.
inline char* appendCode(char* out, std::int16_t code, const CodeSlot* slots) {
  return putCode(out, static_cast<std::uint16_t>(code) & 0x0FFFu, slots);
}

class TextWriter : public TextColumnsWriter {
 public:
  TextWriter(int fd, bool ownsFd, std::string path, RecordingDescription description,
             std::size_t columns)
      : fd_(fd),
        ownsFd_(ownsFd),
        path_(std::move(path)),
        description_(std::move(description)),
        longestLine_(kLongestTime + kLongestColumn * columns) {
    buffer_.resize(
        std::max(kBufferBytes, 2 * static_cast<std::size_t>(kWriteAlignment) + 4 * longestLine_));
  }
  ~TextWriter() override {
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
  }

  bool append(const std::int16_t* ch1, const std::int16_t* ch2, std::int64_t count) override {
    const std::int16_t* columns[2] = {ch1, ch2};
    return appendColumns(columns, count);
  }

  bool appendColumns(const std::int16_t* const* columns, std::int64_t count) override {
    if (failed() || fd_ < 0) return false;
    std::int64_t done = 0;
    while (done < count) {
      // As many lines as surely end before the boundary the buffer's write ends at, formatted
      // in one go, then one by one up to the line that crosses it; then the buffer is written.
      const std::size_t target = writeTarget();
      if (used_ >= target) {
        if (!drainBuffer(false)) return false;
        continue;
      }
      const auto room =
          std::max<std::int64_t>(1, static_cast<std::int64_t>((target - used_) / longestLine_));
      const std::int64_t lines = std::min(room, count - done);
      char* start = buffer_.data() + used_;
      used_ += static_cast<std::size_t>(formatLines(start, columns, done, lines) - start);
      linesInBuffer_ += lines;
      samples_ += lines;
      done += lines;
    }
    return true;
  }

  bool finishFields(const std::vector<MetadataField>& fields) override {
    endFields_ = fields;
    return finish(description_);
  }

  bool flush() override {
    if (failed() || fd_ < 0) return false;
    return drainBuffer(true);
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
  // Formats `count` lines from sample samples() on at `out` (room for the longest line each),
  // taking the codes from index `from` of each column; returns the end. A null column is one
  // the description does not record.
  virtual char* formatLines(char* out, const std::int16_t* const* columns, std::int64_t from,
                            std::int64_t count) = 0;
  virtual void finished(const RecordingDescription&) {}
  // Text written after the last line, before the file closes.
  virtual std::string trailer(const RecordingDescription&) { return {}; }

  // Writes text that is no sample line (a header, a trailer: whole lines) at once.
  bool writeText(const std::string& text) {
    if (!drainBuffer(true)) return false;
    if (!writeAll(text.data(), text.size())) return fail(errnoText());
    fileBytes_ += static_cast<off_t>(text.size());
    lineEnd_ = fileBytes_;
    return true;
  }
  const RecordingDescription& description() const { return description_; }
  const std::string& path() const { return path_; }
  // The end's fields given to finishFields(), if it was that which finished.
  const std::optional<std::vector<MetadataField>>& endFields() const { return endFields_; }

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

  // How many bytes of the buffer the next write of a full one takes: up to the last boundary
  // of kWriteAlignment in the file that leaves room in the buffer for the line crossing it.
  std::size_t writeTarget() const {
    const off_t reach = fileBytes_ + static_cast<off_t>(buffer_.size() - longestLine_);
    return static_cast<std::size_t>(reach / kWriteAlignment * kWriteAlignment - fileBytes_);
  }

  // Writes the buffered lines: all of them (`all`), or a full buffer's up to writeTarget(),
  // the rest (a part of one line) moving to the buffer's start. On a failure (a full disk) the file
  // is cut back to the last line's end that reached it, so that it holds exactly samplesInFile()
  // lines.
  bool drainBuffer(bool all) {
    if (used_ == 0) return !failed();
    std::size_t size = used_;
    std::int64_t lines = linesInBuffer_;  // the lines whose end is written
    if (!all) {
      // A full buffer reaches its target (appendColumns fills it so): the rest is a part of
      // the line that crosses the boundary.
      size = writeTarget();
      lines -= std::count(buffer_.data() + size, buffer_.data() + used_, '\n');
    }
    if (!writeAll(buffer_.data(), size)) {
      const int cause = errno;
      std::size_t whole = written_;
      while (whole > 0 && buffer_[whole - 1] != '\n') --whole;
      const off_t cut = whole > 0 ? fileBytes_ + static_cast<off_t>(whole) : lineEnd_;
      // What cannot be truncated (a pipe, a device) keeps what reached it.
      if (cut < fileBytes_ + static_cast<off_t>(written_)) (void)::ftruncate(fd_, cut);
      samplesInFile_ += std::count(buffer_.data(), buffer_.data() + whole, '\n');
      fileBytes_ = cut;
      lineEnd_ = cut;
      used_ = 0;
      linesInBuffer_ = 0;
      readerGone_ = cause == EPIPE;
      return fail(std::strerror(cause));
    }
    std::size_t lastEnd = size;
    while (lastEnd > 0 && buffer_[lastEnd - 1] != '\n') --lastEnd;
    if (lastEnd > 0) lineEnd_ = fileBytes_ + static_cast<off_t>(lastEnd);
    samplesInFile_ += lines;
    fileBytes_ += static_cast<off_t>(size);
    std::memmove(buffer_.data(), buffer_.data() + size, used_ - size);
    used_ -= size;
    linesInBuffer_ -= lines;
    return true;
  }

  int fd_;  // -1 once closed
  bool ownsFd_;
  std::string path_;
  RecordingDescription description_;
  std::size_t longestLine_;
  std::optional<std::vector<MetadataField>> endFields_;
  std::vector<char> buffer_;  // whole sample lines only
  std::size_t used_ = 0;
  std::int64_t linesInBuffer_ = 0;
  std::size_t written_ = 0;
  off_t fileBytes_ = 0;  // what the file holds: the header and the lines written
  off_t lineEnd_ = 0;    // where the last line that the file holds whole ends
};

class DatWriter final : public TextWriter {
 public:
  DatWriter(int fd, bool ownsFd, std::string path, RecordingDescription description, bool sidecar)
      : TextWriter(fd, ownsFd, std::move(path), std::move(description), 2), sidecar_(sidecar) {}

 private:
  char* formatLines(char* out, const std::int16_t* const* columns, std::int64_t from,
                    std::int64_t count) override {
    // A channel not recorded is written as 0, as the sample application does.
    const CodeSlot* first = kCodeTexts.first;
    const CodeSlot* last = kCodeTexts.second;
    const std::int16_t* ch1 = columns[0] != nullptr ? columns[0] + from : nullptr;
    const std::int16_t* ch2 = columns[1] != nullptr ? columns[1] + from : nullptr;
    if (ch1 != nullptr && ch2 != nullptr) {
      for (std::int64_t i = 0; i < count; ++i) {
        out = appendCode(appendCode(out, ch1[i], first), ch2[i], last);
      }
      return out;
    }
    for (std::int64_t i = 0; i < count; ++i) {
      out = appendCode(appendCode(out, ch1 ? ch1[i] : 0, first), ch2 ? ch2[i] : 0, last);
    }
    return out;
  }
  void finished(const RecordingDescription& final) override {
    if (!sidecar_) return;
    const std::string why = writeSidecar(path(), final);
    if (!why.empty()) fail(why);
  }
  bool sidecar_;
};

// The times of successive CSV lines as exact seconds of whole ns ("0", "0.0001",
// "12.3456789"). The time is kept as whole seconds (and their text, made again only when they
// change) and the text of its fraction, taken from a table of the fractions of successive
// lines: for a period of whole ns the fractions repeat after 10^9 / gcd(period, 10^9) lines
// (10,000 at 100 us), and the table holds a whole cycle of them when that is short, made once;
// otherwise it is made again block by block as the lines go. A line then costs a copy of the
// seconds and of its fraction's entry.
class SecondsText {
 public:
  // A period of whole ns, or one below a second that is not (a measured one, or the 62.5 ns
  // ticks of the unit's clock): a line's time is then the whole ns nearest line x period.
  static bool suits(double periodNs) {
    return periodNs >= 1 && periodNs <= 1e15 &&
           (periodNs == std::floor(periodNs) || periodNs < static_cast<double>(kNsPerSecond));
  }

  explicit SecondsText(double periodNs) : periodNs_(periodNs) {
    if (periodNs != std::floor(periodNs)) {
      fractions_.resize(kBlockLines);
    } else {
      const auto period = static_cast<std::uint64_t>(periodNs);
      wholeNs_ = true;
      periodSeconds_ = period / kNsPerSecond;
      periodFractionNs_ = static_cast<std::uint32_t>(period % kNsPerSecond);
      const std::uint64_t cycle =
          kNsPerSecond / std::gcd<std::uint64_t>(periodFractionNs_, kNsPerSecond);
      cyclic_ = cycle <= kLongestCycle;
      fractions_.resize(cyclic_ ? cycle : kBlockLines);
    }
    makeFractions();
    secondsLength_ = textOf(0, secondsText_);
  }

  // `count` lines, each the current time's text (at most 30 bytes; the copies reach 36 bytes
  // beyond the line's start, within its room) and what `lineEnd(out, line)` appends after it
  // (line counts from `from`); the time moves on by a period each line.
  template <class LineEnd>
  char* appendLines(char* out, std::int64_t from, std::int64_t count, LineEnd&& lineEnd) {
    // The state is held in locals for the batch: the stores through `out` might otherwise
    // alias the members, which every line would then load and store again.
    std::uint64_t text[3];
    std::memcpy(text, secondsText_.data(), sizeof text);
    std::size_t length = secondsLength_;
    std::uint64_t seconds = seconds_;
    const std::uint64_t periodSeconds = periodSeconds_;
    const FractionText* fractions = fractions_.data();
    const std::size_t lines = fractions_.size();
    std::size_t next = next_;
    for (std::int64_t line = from; line < from + count; ++line) {
      // Fixed-size copies (one move each, no call); the bytes after the text are overwritten
      // next. Below 10^8 s the first word holds the seconds.
      std::memcpy(out, &text[0], 8);
      if (length > 8) {
        std::memcpy(out + 8, &text[1], 8);
        std::memcpy(out + 16, &text[2], 8);
      }
      out += length;
      const FractionText& fraction = fractions[next];
      std::memcpy(out, &fraction, sizeof fraction);
      out = lineEnd(out + fraction.length, line);
      if ((fraction.carry | periodSeconds) != 0) {
        const std::uint64_t step = periodSeconds + fraction.carry;
        seconds += step;
        if (step != 1 || !countUpInWord(text[0], length)) {
          std::memcpy(secondsText_.data(), text, sizeof text);
          length = step == 1 ? countUp(length) : textOf(seconds, secondsText_);
          std::memcpy(text, secondsText_.data(), sizeof text);
        }
      }
      if (++next == lines) {
        next = 0;
        if (!cyclic_) makeFractions();
      }
    }
    next_ = next;
    std::memcpy(secondsText_.data(), text, sizeof text);
    secondsLength_ = length;
    seconds_ = seconds;
    return out;
  }

 private:
  // Three decimal digits and how many of them end the group as zeros.
  struct DigitGroup {
    char chars[3];
    std::uint8_t trailingZeros;
  };
  static_assert(sizeof(DigitGroup) == 4);
  // A line's fraction: ".0001" (the point and up to nine digits without trailing zeros; empty
  // for a whole second), its length and whether the seconds step by one after that line.
  struct FractionText {
    char chars[14];
    std::uint8_t length;
    std::uint8_t carry;
  };
  static_assert(sizeof(FractionText) == 16 && 7 + sizeof(DigitGroup) <= sizeof FractionText::chars);
  static constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
  static constexpr std::uint64_t kLongestCycle = 131072;  // a table of 2 MiB
  static constexpr std::size_t kBlockLines = 4096;
  static constexpr std::size_t kSecondsRoom = 24;  // the 20 digits of any 64-bit count
  static_assert(kSecondsRoom <= kLongestTime && 20 + sizeof(FractionText) <= kLongestTime,
                "the copies stay in the line's room");

  // The fractions of the table's lines, from the line `tableStart_` on, which it then leaves at
  // the line after the table's last.
  void makeFractions() {
    if (wholeNs_) {
      makeWholeFractions();
    } else {
      makeNearestFractions();
    }
    tableStart_ += fractions_.size();
  }

  // For a period of whole ns, by adding the period's fraction to the one before: only that sum
  // carries from line to line, the digits come from it without waiting on each other.
  void makeWholeFractions() {
    std::uint32_t ns = fractionNs_;
    for (FractionText& fraction : fractions_) {
      setDigits(fraction, ns);
      ns += periodFractionNs_;
      fraction.carry = ns >= kNsPerSecond ? 1 : 0;
      ns -= fraction.carry != 0 ? kNsPerSecond : 0;
    }
    fractionNs_ = ns;
  }

  // For any other period below a second, from each line's nearest whole ns, as
  // std::llround(line * period) gives it: the seconds step by at most one from line to line.
  void makeNearestFractions() {
    std::uint64_t ns = nearestNs(tableStart_);
    std::uint64_t seconds = ns / kNsPerSecond;
    for (std::size_t i = 0; i < fractions_.size(); ++i) {
      const std::uint64_t next = nearestNs(tableStart_ + i + 1);
      const std::uint64_t nextSeconds = next / kNsPerSecond;
      setDigits(fractions_[i], static_cast<std::uint32_t>(ns - seconds * kNsPerSecond));
      fractions_[i].carry = static_cast<std::uint8_t>(nextSeconds - seconds);
      ns = next;
      seconds = nextSeconds;
    }
  }

  std::uint64_t nearestNs(std::uint64_t line) const {
    // Halves away from zero, as std::llround, without its call: x - floor(x) is exact.
    const double x = static_cast<double>(line) * periodNs_;
    auto whole = static_cast<std::uint64_t>(x);
    if (x - static_cast<double>(whole) >= 0.5) ++whole;
    return whole;
  }

  // The point and the fraction's digits without their trailing zeros; none for 0.
  static void setDigits(FractionText& fraction, std::uint32_t ns) {
    const DigitGroup* digits = digitGroups().data();
    const unsigned high = ns / 1'000'000;
    const unsigned mid = ns / 1000 % 1000;
    const unsigned low = ns % 1000;
    // The characters after the length are never read: whole groups are copied, in order.
    fraction.chars[0] = '.';
    std::memcpy(fraction.chars + 1, &digits[high], sizeof(DigitGroup));
    std::memcpy(fraction.chars + 4, &digits[mid], sizeof(DigitGroup));
    std::memcpy(fraction.chars + 7, &digits[low], sizeof(DigitGroup));
    const unsigned zeros = low != 0   ? digits[low].trailingZeros
                           : mid != 0 ? 3u + digits[mid].trailingZeros
                                      : 6u + digits[high].trailingZeros;
    fraction.length = static_cast<std::uint8_t>(ns != 0 ? 10 - zeros : 0);
  }

  static const std::array<DigitGroup, 1000>& digitGroups() {
    static const std::array<DigitGroup, 1000> groups = [] {
      std::array<DigitGroup, 1000> g{};
      for (unsigned v = 0; v < g.size(); ++v) {
        g[v].chars[0] = static_cast<char>('0' + v / 100);
        g[v].chars[1] = static_cast<char>('0' + v / 10 % 10);
        g[v].chars[2] = static_cast<char>('0' + v % 10);
        unsigned zeros = 0;
        for (unsigned rest = v; zeros < 3 && rest % 10 == 0; rest /= 10) ++zeros;
        g[v].trailingZeros = static_cast<std::uint8_t>(zeros);
      }
      return g;
    }();
    return groups;
  }

  // The seconds' text in `word` one up when that is only its last digit's step (nine times in
  // ten, for a text of up to eight digits): the word stays in a register, where a byte stored
  // into the text would have to be loaded again with the word.
  static bool countUpInWord(std::uint64_t& word, std::size_t length) {
    if constexpr (std::endian::native != std::endian::little) return false;
    if (length > 8) return false;
    const auto shift = static_cast<unsigned>(8 * (length - 1));
    if (((word >> shift) & 0xFFu) == '9') return false;
    word += std::uint64_t{1} << shift;
    return true;
  }

  // The seconds' text one up, in place; returns its length.
  std::size_t countUp(std::size_t length) {
    std::size_t digit = length;
    while (digit > 0 && secondsText_[digit - 1] == '9') secondsText_[--digit] = '0';
    if (digit == 0) {
      secondsText_[0] = '1';
      secondsText_[length] = '0';
      return length + 1;
    }
    ++secondsText_[digit - 1];
    return length;
  }

  static std::size_t textOf(std::uint64_t seconds, std::array<char, kSecondsRoom>& text) {
    return static_cast<std::size_t>(
        std::to_chars(text.data(), text.data() + text.size(), seconds).ptr - text.data());
  }

  std::uint64_t seconds_ = 0;
  std::array<char, kSecondsRoom> secondsText_{};
  std::size_t secondsLength_ = 0;
  double periodNs_;
  bool wholeNs_ = false;  // the period is a whole number of ns
  std::uint64_t periodSeconds_ = 0;
  std::uint32_t periodFractionNs_ = 0;  // of a whole period: its ns below a second
  std::uint32_t fractionNs_ = 0;        // of a whole period: the fraction at tableStart_
  std::uint64_t tableStart_ = 0;        // the line of the next table made
  std::vector<FractionText> fractions_;
  std::size_t next_ = 0;  // the entry of the next line
  bool cyclic_ = false;   // the table holds the whole cycle of fractions
};

class CsvWriter final : public TextWriter {
  // A code's volts as a column: ",-2.5000\n" at most, and the length without the newline; one
  // 16-byte copy, the newline overwritten by the next column unless it ends the line.
  struct VoltsText {
    char chars[15];
    std::uint8_t length;
  };
  static_assert(sizeof(VoltsText) == kLongestColumn);

 public:
  // A single recording's CSV: its recorded channels of the two columns append() gives.
  CsvWriter(int fd, bool ownsFd, std::string path, RecordingDescription description)
      : TextWriter(fd, ownsFd, std::move(path), description, 2),
        leading_(describe(description)),
        periodNs_(description.actualPeriodNs) {
    if (description.ch1) picked_.push_back({0, "ch1"});
    if (description.ch2) picked_.push_back({1, "ch2"});
    startFirstColumn();
  }

  // Every column given, in order.
  CsvWriter(int fd, std::string path, std::vector<MetadataField> leading,
            const std::vector<std::string>& columns, double periodNs)
      : TextWriter(fd, true, std::move(path), RecordingDescription{}, columns.size()),
        leading_(std::move(leading)),
        periodNs_(periodNs) {
    for (std::size_t c = 0; c < columns.size(); ++c) picked_.push_back({c, columns[c]});
    startFirstColumn();
  }

  bool writeHeader() {
    std::string header;
    for (const MetadataField& field : leading_) {
      header += "# " + field.key + ": " + fieldText(field.value) + "\n";
    }
    header += periodNs_ > 0 ? "time_s" : "sample";
    for (const Column& column : picked_) header += "," + column.name + "_V";
    header += "\n";
    return writeText(header);
  }

 protected:
  // What became known only at the end (the end cause, the count, ...), as comment lines after
  // the samples: readers that skip "#" lines skip them too.
  std::string trailer(const RecordingDescription& final) override {
    std::map<std::string, std::string> before;
    for (const MetadataField& field : leading_) before[field.key] = fieldText(field.value);
    std::string text;
    for (const MetadataField& field : endFields() ? *endFields() : describe(final)) {
      const std::string value = fieldText(field.value);
      const auto known = before.find(field.key);
      if (known == before.end() || known->second != value) {
        text += "# " + field.key + ": " + value + "\n";
      }
    }
    return text;
  }

 private:
  struct Column {
    std::size_t index;  // of the columns appendColumns() is given
    std::string name;
  };

  char* formatLines(char* out, const std::int16_t* const* columns, std::int64_t from,
                    std::int64_t count) override {
    const VoltsText* volts = voltsTable().data();
    const std::int16_t* first = picked_.empty() || columns[picked_[0].index] == nullptr
                                    ? nullptr
                                    : columns[picked_[0].index];
    const std::int16_t* second = picked_.size() < 2 || columns[picked_[1].index] == nullptr
                                     ? nullptr
                                     : columns[picked_[1].index];
    const bool two = picked_.size() == 2 && first != nullptr && second != nullptr;
    // Captured by value: stores through `at` could alias what a reference points to.
    const auto bothEnd = [volts, first, second](char* at, std::int64_t i) {
      return appendLastVolts(appendVolts(at, first[i], volts), second[i], volts);
    };
    const auto lineEnd = [this, columns, volts](char* at, std::int64_t i) {
      for (const Column& column : picked_) {
        const std::int16_t* codes = columns[column.index];
        at = appendVolts(at, codes != nullptr ? codes[i] : 0, volts);
      }
      *at++ = '\n';
      return at;
    };
    if (firstColumn_ && two) return firstColumn_->appendLines(out, from, count, bothEnd);
    if (firstColumn_) return firstColumn_->appendLines(out, from, count, lineEnd);
    for (std::int64_t i = from; i < from + count; ++i) {
      const std::int64_t sample = samples_ + i - from;
      out = appendSeconds(out, std::llround(static_cast<double>(sample) * periodNs_));
      out = two ? bothEnd(out, i) : lineEnd(out, i);
    }
    return out;
  }

  // The first column's texts: the times, or without a period the sample numbers, which are the
  // times of a period of one second. Only a period that SecondsText does not suit (one above a
  // second that is no whole number of ns, below 1 ns, above 10^15 ns) has each time worked out
  // on its own.
  void startFirstColumn() {
    if (!(periodNs_ > 0)) {  // as the header: "sample"
      firstColumn_.emplace(1e9);
    } else if (SecondsText::suits(periodNs_)) {
      firstColumn_.emplace(periodNs_);
    }
  }

  // ",-2.5000": the code's volts to four decimals, from a table made once (4096 codes).
  static char* appendVolts(char* out, std::int16_t code, const VoltsText* table) {
    const VoltsText& text = table[static_cast<std::uint16_t>(code) & 0x0FFFu];
    std::memcpy(out, &text, sizeof text);
    return out + text.length;
  }
  // The same and the newline that ends the line.
  static char* appendLastVolts(char* out, std::int16_t code, const VoltsText* table) {
    const VoltsText& text = table[static_cast<std::uint16_t>(code) & 0x0FFFu];
    std::memcpy(out, &text, sizeof text);
    return out + text.length + 1;
  }

  static const std::array<VoltsText, 4096>& voltsTable() {
    static const std::array<VoltsText, 4096> table = [] {
      std::array<VoltsText, 4096> t{};
      for (std::size_t code = 0; code < t.size(); ++code) {
        char text[16];
        const int n = std::snprintf(text, sizeof text, ",%.4f\n",
                                    codeToVolts(static_cast<std::uint16_t>(code)));
        std::memcpy(t[code].chars, text, static_cast<std::size_t>(n));
        t[code].length = static_cast<std::uint8_t>(n - 1);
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

  std::vector<MetadataField> leading_;  // the fields of the header
  std::vector<Column> picked_;          // the columns written, in order
  double periodNs_ = 0;
  std::optional<SecondsText> firstColumn_;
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

std::unique_ptr<TextColumnsWriter> createColumnsCsvWriter(const std::string& path,
                                                          const std::vector<MetadataField>& leading,
                                                          const std::vector<std::string>& columns,
                                                          double periodNs, std::string& error) {
  const int fd = createFile(path, error);
  if (fd < 0) return nullptr;
  auto writer = std::make_unique<CsvWriter>(fd, path, leading, columns, periodNs);
  if (!writer->writeHeader()) {
    error = writer->errorText();
    return nullptr;
  }
  return writer;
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
