// The file a recording is written to: the sample application's .dat lines of codes, or CSV
// with a header, a time column and volts per recorded channel. "-" is standard output.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "record_options.h"

namespace pelmorctl {

// The name that stands for standard output, as for other Unix tools.
inline constexpr std::string_view kStandardOutputName = "-";

// Every write is checked; after the first failure nothing more is written and errorText()
// says why (for instance "No space left on device"). A write cut short in the middle of a line
// (a full disk) is cut back to the last whole line, so that the file holds exactly
// linesWritten() sample lines. Used by one thread at a time.
class SampleFile {
 public:
  // Creates (or truncates) the file and writes the CSV header; null with `error` set when it
  // cannot be opened or the header not written.
  static std::unique_ptr<SampleFile> create(const RecordOptions& options, double actualPeriodNs,
                                            std::string& error);
  ~SampleFile();
  SampleFile(const SampleFile&) = delete;
  SampleFile& operator=(const SampleFile&) = delete;

  // Appends one line per pair, oldest first; lines are written out in blocks. False once a
  // write has failed.
  bool append(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count);
  // Hands the lines appended so far to the operating system, so that they survive a crash of
  // the tool.
  bool flush();
  // Flushes and closes; false when anything failed, now or before.
  bool close();

  // The sample lines appended, written or waiting in the block.
  std::int64_t lines() const { return linesWritten_ + pendingLines_; }
  // The whole sample lines that the file holds.
  std::int64_t linesWritten() const { return linesWritten_; }
  const std::string& errorText() const { return error_; }
  // The first failed write found the reading end of a pipe closed (the reader has what it
  // wanted, as `| head` has).
  bool readerGone() const { return readerGone_; }

 private:
  SampleFile(int fd, bool ownsFd, const RecordOptions& options, double actualPeriodNs);
  void fail(int cause);
  // Writes the block; false (and the file cut back to whole lines) when that fails.
  bool writePending();
  void formatLine(std::int16_t ch1, std::int16_t ch2);

  int fd_;  // -1 once closed
  bool ownsFd_;
  FileFormat format_;
  std::uint8_t channelMode_;
  double periodSeconds_;  // 0 for the external clock: the time column is the sample index
  std::string pending_;   // formatted lines not yet written
  std::int64_t pendingLines_ = 0;
  std::int64_t linesWritten_ = 0;
  off_t bytesWritten_ = 0;  // header and whole lines
  std::string error_;
  bool readerGone_ = false;
};

}  // namespace pelmorctl
