// The .dat file of one recording: one "%d,%d\n" line per sample pair, nothing else. Lines are
// gathered in a buffer of a fixed size, written out whenever it is full and by flush(), which
// the panel calls at the end of every drain, so every drained line is in the file when a drain
// ends. A write that fails (disk full, I/O error) leaves the file ending at its last whole line,
// and nothing is written after it, so that the file never has a gap.
//
// Threads: the window thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

namespace vorpane {

class RecordingFile {
 public:
  // Creates `path` as a new empty file (an existing one is truncated). Empty with `error`
  // set when it cannot be created.
  static std::unique_ptr<RecordingFile> create(const std::string& path, std::string& error);

  // Closes the file after writing what is gathered.
  ~RecordingFile();
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;

  // Gathers one line per pair (writing out a full buffer; a failure shows at flush()).
  void append(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count);

  // Writes what is gathered. False when this or an earlier write failed, with error() saying
  // why; the whole lines written before stay in the file.
  bool flush();

  // flush() and close. False when either fails.
  bool close();

  // Whole lines in the file.
  std::int32_t lines() const { return lines_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  RecordingFile(int fd, std::string path);
  // After a failed write of `written` bytes of pending_: the file keeps its whole lines only.
  void keepWholeLines(std::size_t written);
  // Writes the gathered lines; false, with error_ set and whole lines kept, when that fails.
  bool writePending();

  int fd_;
  std::string path_;
  std::unique_ptr<char[]> pending_;  // made at the first append, uninitialised past pendingSize_
  std::size_t pendingSize_ = 0;
  std::int32_t pendingLines_ = 0;
  std::int32_t lines_ = 0;
  off_t size_ = 0;
  std::string error_;
};

}  // namespace vorpane
