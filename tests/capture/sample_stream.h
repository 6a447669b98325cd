// Builds the byte stream that a unit sends during a recording: big-endian 16-bit sample words,
// single or as CH1/CH2 groups, with the external-trigger and channel marks where asked.
#pragma once

#include <cstdint>
#include <vector>

#include "capture_buffer.h"

namespace pelmor::testing {

inline constexpr std::uint16_t kTriggerMark = 0x1000;  // bit 12
inline constexpr std::uint16_t kChannelMark = 0x8000;  // bit 15, set on CH2 words

class SampleStream {
 public:
  // One raw word, exactly as given.
  SampleStream& word(std::uint16_t w) {
    bytes_.push_back(static_cast<std::uint8_t>(w >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(w & 0xFF));
    return *this;
  }
  // One single-channel sample; extraBits are ORed in (marks, unused bits).
  SampleStream& sample(std::uint16_t code, std::uint16_t extraBits = 0) {
    return word(static_cast<std::uint16_t>(code | extraBits));
  }
  SampleStream& samples(const std::vector<std::uint16_t>& codes) {
    for (std::uint16_t c : codes) sample(c);
    return *this;
  }
  // One CH1/CH2 group in the order the unit sends it; the CH2 word carries the channel mark.
  SampleStream& pair(std::uint16_t ch1, std::uint16_t ch2, std::uint16_t ch1Extra = 0,
                     std::uint16_t ch2Extra = 0) {
    word(static_cast<std::uint16_t>(ch1 | ch1Extra));
    return word(static_cast<std::uint16_t>(ch2 | ch2Extra | kChannelMark));
  }
  // Pairs that carry their own sequence number: CH1 the low and CH2 the high 12 bits, so that
  // a lost, repeated or reordered pair shows exactly.
  SampleStream& numberedPairs(std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t n = first; n < first + count; ++n) pair(lowCode(n), highCode(n));
    return *this;
  }

  // Exactly the bytes built so far, in a buffer of exactly that size.
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::int32_t size() const { return static_cast<std::int32_t>(bytes_.size()); }
  void clear() { bytes_.clear(); }

  static std::uint16_t lowCode(std::uint32_t n) { return static_cast<std::uint16_t>(n & 0xFFF); }
  static std::uint16_t highCode(std::uint32_t n) {
    return static_cast<std::uint16_t>((n >> 12) & 0xFFF);
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

inline ResultCode decode(CaptureBuffer& buffer, const SampleStream& stream) {
  return buffer.Decode(stream.bytes().data(), stream.size());
}

inline constexpr std::uint16_t kUntouched = 0xFFFF;  // no 12-bit code looks like this

// What one Drain call gave: the whole arrays passed in (entries past `count` must still hold
// kUntouched) and the count it answered.
struct DrainedPairs {
  std::vector<std::uint16_t> ch1;
  std::vector<std::uint16_t> ch2;
  std::int32_t count = 0;

  std::vector<std::uint16_t> written1() const { return {ch1.begin(), ch1.begin() + count}; }
  std::vector<std::uint16_t> written2() const { return {ch2.begin(), ch2.begin() + count}; }
  // The sequence number that numberedPairs put into pair i.
  std::uint32_t number(std::size_t i) const {
    return static_cast<std::uint32_t>(ch1[i]) | (static_cast<std::uint32_t>(ch2[i]) << 12);
  }
};

inline DrainedPairs drain(CaptureBuffer& buffer, std::int32_t capacity) {
  DrainedPairs out;
  const auto size = static_cast<std::size_t>(capacity > 0 ? capacity : 0);
  out.ch1.assign(size, kUntouched);
  out.ch2.assign(size, kUntouched);
  out.count = capacity;
  buffer.Drain(out.ch1.data(), out.ch2.data(), &out.count);
  return out;
}

}  // namespace pelmor::testing
