// A ZIP archive written member by member, stored (not compressed), with each member's bytes
// given whole: one write per member, its CRC-32 computed on the way, the central directory at
// the end (ZIP64 records where offsets, sizes or the count need them). What the sigrok session
// writer packs its samples into, at the cost of one write and a checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelmor::files {

// The CRC-32 of ZIP and gzip (zlib's crc32(), the same results), by carry-less multiplication
// where the processor has it.
std::uint32_t crc32Of(std::uint32_t crc, const void* data, std::size_t size);

class ZipStore {
 public:
  // `zip64Above`: the largest offset or count written in the classic 32-bit (16-bit for counts)
  // fields; beyond it the ZIP64 records are used. Only tests set it lower.
  explicit ZipStore(std::uint64_t zip64Above = 0xFFFFFFFEu);
  ~ZipStore();
  ZipStore(const ZipStore&) = delete;
  ZipStore& operator=(const ZipStore&) = delete;

  // Creates (or truncates) the archive file. False with errorText() set when it cannot.
  bool open(const std::string& path);
  // Appends a member holding [data, data + size). `listedFirst`: the central directory (the
  // order in which readers list the members) names it before the members added without it,
  // wherever its bytes are.
  bool add(const std::string& name, const void* data, std::size_t size, bool listedFirst = false);
  // Writes the central directory and closes the file.
  bool close();

  const std::string& errorText() const { return error_; }
  std::uint64_t zip64Above() const { return zip64Above_; }

 private:
  struct Member {
    std::string name;
    std::uint32_t crc;
    std::uint64_t size;
    std::uint64_t offset;
  };
  bool writeAll(const void* first, std::size_t firstSize, const void* second,
                std::size_t secondSize);
  bool fail(std::string text);

  std::uint64_t zip64Above_;
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::uint16_t dosTime_ = 0;
  std::uint16_t dosDate_ = 0;
  std::vector<Member> listedFirst_;
  std::vector<Member> members_;
  std::string error_;
};

}  // namespace pelmor::files
