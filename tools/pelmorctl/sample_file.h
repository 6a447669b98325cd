// The file a recording is written to, in any of the recording-file formats (.dat, .csv with its
// description, .h5, .sr), described by the recording's settings. "-" is standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "record_options.h"
#include "recording_writer.h"

namespace pelmorctl {

// Every write is checked; after the first failure nothing more is written and errorText()
// says why (for instance "No space left on device"). A text file cut short in the middle of a
// line (a full disk) is cut back to the last whole line, so that it holds exactly
// linesWritten() samples. Used by one thread at a time.
class SampleFile {
 public:
  // Creates (or truncates) the file with the description of a recording of `options` at
  // `actualPeriodNs` (0: the external clock); null with `error` set when it cannot.
  static std::unique_ptr<SampleFile> create(const RecordOptions& options, double actualPeriodNs,
                                            std::string& error);

  // Appends one sample per pair, oldest first. False once a write has failed.
  bool append(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count);
  // Makes what was appended so far survive a crash of the tool, as far as the format can.
  bool flush();
  // Completes the file's description with how the recording ended (empty: not known) and
  // what the library knows of its timing (unless `id` is negative), and closes it; false when
  // anything failed, now or before.
  bool close(const std::string& endCause = {}, std::int16_t id = -1);

  // The samples appended, written or waiting.
  std::int64_t lines() const { return writer_->samples(); }
  // The whole samples that the file holds.
  std::int64_t linesWritten() const { return writer_->samplesInFile(); }
  const std::string& errorText() const { return writer_->errorText(); }
  // The first failed write found the reading end of a pipe closed (the reader has what it
  // wanted, as `| head` has).
  bool readerGone() const { return writer_->readerGone(); }

 private:
  SampleFile(std::unique_ptr<pelmor::files::RecordingWriter> writer,
             pelmor::files::RecordingDescription description);

  std::unique_ptr<pelmor::files::RecordingWriter> writer_;
  pelmor::files::RecordingDescription description_;
  bool closed_ = false;
};

}  // namespace pelmorctl
