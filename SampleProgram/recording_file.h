// The .dat file of one recording: one "%d,%d\n" line per sample pair, nothing else. Lines are
// gathered in memory and written by flush(), which the panel calls at the end of every drain,
// so every drained line is in the file when a drain ends.
//
// Threads: the window thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

  // Gathers one line per pair.
  void append(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count);

  // Writes what is gathered. False when the write fails (disk full, I/O error), with error()
  // saying why; what was written before stays in the file.
  bool flush();

  // flush() and close. False when either fails.
  bool close();

  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  RecordingFile(int fd, std::string path);

  int fd_;
  std::string path_;
  std::string pending_;
  std::string error_;
};

}  // namespace vorpane
