// The unit's sample FIFO: 32,768 sixteen-bit words, read out high byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelmor::firmware {

// Owned by one Acquisition; same threading as its owner.
class SampleFifo {
 public:
  static constexpr std::size_t kCapacity = 32768;

  SampleFifo() : words_(kCapacity) {}

  std::size_t size() const { return size_; }
  std::size_t space() const { return kCapacity - size_; }
  void clear() { head_ = size_ = 0; }

  // The caller checks space() first: the FIFO's fill state is the acquisition's business.
  void push(std::uint16_t word) {
    words_[(head_ + size_) % kCapacity] = word;
    ++size_;
  }

  // Moves up to `count` of the oldest words out, two bytes each, high byte first.
  void popBytes(std::size_t count, std::vector<std::uint8_t>& out);

 private:
  std::vector<std::uint16_t> words_;  // allocated once, kCapacity entries
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace pelmor::firmware
