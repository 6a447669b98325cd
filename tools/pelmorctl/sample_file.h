// The file a recording is written to: the sample application's .dat lines of codes, or CSV
// with a header, a time column and volts per recorded channel.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "record_options.h"

namespace pelmorctl {

// Every write is checked; after the first failure nothing more is written and errorText()
// says why (for instance "No space left on device"). Used by one thread at a time.
class SampleFile {
 public:
  // Creates (or truncates) the file; null with `error` set when it cannot be opened.
  static std::unique_ptr<SampleFile> create(const RecordOptions& options, double actualPeriodNs,
                                            std::string& error);
  ~SampleFile();
  SampleFile(const SampleFile&) = delete;
  SampleFile& operator=(const SampleFile&) = delete;

  // Appends one line per pair, oldest first. False once a write has failed.
  bool append(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count);
  // Hands the buffered lines to the operating system, so that they survive a crash of the tool.
  bool flush();
  // Flushes and closes; false when anything failed, now or before.
  bool close();

  std::int64_t lines() const { return lines_; }
  // The lines that a flush has handed to the operating system.
  std::int64_t linesFlushed() const { return linesFlushed_; }
  const std::string& errorText() const { return error_; }
  // The first failed write found the reading end of a pipe closed (the reader has what it
  // wanted, as `| head` has).
  bool readerGone() const { return readerGone_; }

 private:
  SampleFile(std::FILE* file, const RecordOptions& options, double actualPeriodNs);
  bool fail();
  bool writeHeader();

  std::FILE* file_;  // owned; null once closed
  FileFormat format_;
  std::uint8_t channelMode_;
  double periodSeconds_;  // 0 for the external clock: the time column is the sample index
  std::int64_t lines_ = 0;
  std::int64_t linesFlushed_ = 0;
  std::string error_;
  bool readerGone_ = false;
};

}  // namespace pelmorctl
