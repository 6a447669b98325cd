// Reads a fuzzer's input front to back as the values a target needs; zeros once it runs out,
// so that every input, however short, is a complete run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace pelmor::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t word() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(word()) << 16 | word(); }
  // Up to `most` of the remaining bytes, in place.
  std::pair<const std::uint8_t*, std::size_t> take(std::size_t most) {
    const std::size_t n = std::min(most, size_ - std::min(pos_, size_));
    const std::uint8_t* at = data_ + std::min(pos_, size_);
    pos_ += n;
    return {at, n};
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace pelmor::fuzz
