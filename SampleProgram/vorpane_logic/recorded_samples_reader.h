// Single samples of a recording, read back from its .dat file when the waveform window zooms in
// further than the pyramid's buckets: the view keeps no copy of the samples. It learns the
// length of every line from the drained blocks (the same arrays the panel wrote) and keeps the
// byte offset of every stride-th line, so a stretch is read with one pread from near its start.
//
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorpane {

class RecordedSamplesReader {
 public:
  static constexpr std::int64_t kFirstStride = 4096;
  static constexpr std::size_t kMaxOffsets = 65536;

  explicit RecordedSamplesReader(std::int64_t firstStride = kFirstStride,
                                 std::size_t maxOffsets = kMaxOffsets)
      : firstStride_(firstStride), maxOffsets_(maxOffsets), stride_(firstStride) {}
  ~RecordedSamplesReader();
  RecordedSamplesReader(const RecordedSamplesReader&) = delete;
  RecordedSamplesReader& operator=(const RecordedSamplesReader&) = delete;

  // Opens the file for reading from its first line on; false, with `error` set, when it cannot.
  bool open(const std::string& path, std::string& error);
  void close();

  // The lines the panel has just written for these pairs.
  void noteWritten(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count);
  std::int64_t lines() const { return lines_; }
  std::int64_t bytes() const { return bytes_; }

  // Pairs [first, first + count) from the file. False when the file no longer holds them as
  // written (shortened, replaced or unreadable): the caller falls back to the pyramid.
  bool read(std::int64_t first, std::int64_t count, std::vector<std::int16_t>& ch1,
            std::vector<std::int16_t>& ch2) const;

 private:
  std::int64_t firstStride_;
  std::size_t maxOffsets_;
  int fd_ = -1;
  std::int64_t lines_ = 0;
  std::int64_t bytes_ = 0;
  std::int64_t stride_;
  std::vector<std::int64_t> offsets_;  // byte offset of line k x stride_
};

// Characters of one "%d,%d\n" line of a pair.
int datLineLength(std::int16_t ch1, std::int16_t ch2);

}  // namespace vorpane
