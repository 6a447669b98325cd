// Writes a recording as it is drained: rows appended in order, the description completed at
// the end. One writer per format; every failure is kept and reported, never thrown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "recording_description.h"
#include "recording_format.h"

namespace pelmor::files {

// The first failure of a writer, kept to be reported: nothing is thrown.
class KeptError {
 public:
  const std::string& errorText() const { return error_; }

 protected:
  // Keeps `text` unless a failure came first; false, for returning at once.
  bool fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }
  bool failed() const { return !error_.empty(); }

 private:
  std::string error_;
};

class RecordingWriter : public KeptError {
 public:
  virtual ~RecordingWriter() = default;
  // Appends `count` samples. `ch1`/`ch2` hold the codes of each channel (as the library's drain
  // gives them); a channel the description does not record is ignored and may be null.
  // False once anything has failed.
  virtual bool append(const std::int16_t* ch1, const std::int16_t* ch2, std::int64_t count) = 0;
  // Makes what was appended so far survive a crash of the writer, as far as the format can.
  virtual bool flush() = 0;
  // Completes the file with the final description (end cause, sample count, ...) and closes it.
  virtual bool finish(const RecordingDescription& final) = 0;

  std::int64_t samples() const { return samples_; }
  // The samples the file holds whole now: written lines of text, flushed HDF5 rows, a sigrok
  // session's samples once it is packed. After a failure, what it keeps.
  std::int64_t samplesInFile() const { return samplesInFile_; }
  // The first failed write found the reading end of a pipe closed.
  bool readerGone() const { return readerGone_; }

 protected:
  std::int64_t samples_ = 0;
  std::int64_t samplesInFile_ = 0;
  bool readerGone_ = false;
};

// Creates (or replaces) `path`; null with `error` set when it cannot. (A .dat or .csv on
// standard output: createTextStreamWriter in text_writers.h.) For Dat, `sidecar` also
// writes NAME.dat.json with the description (the .dat itself stays bare lines of codes).
std::unique_ptr<RecordingWriter> createWriter(RecordingFormat format, const std::string& path,
                                              const RecordingDescription& description, bool sidecar,
                                              std::string& error);

}  // namespace pelmor::files
