/*
 * Drains a ring buffer from head_, giving only the words present when asked for more; a word
 * 0x0ABC leaves as 0x0A, 0xBC.
 */
#include "sample_fifo.h"

#include <algorithm>

namespace pelmor::firmware {

void SampleFifo::popBytes(std::size_t count, std::vector<std::uint8_t>& out) {
  count = std::min(count, size_);
  out.reserve(out.size() + 2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t word = words_[head_];
    out.push_back(static_cast<std::uint8_t>(word >> 8));
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
    head_ = (head_ + 1) % kCapacity;
  }
  size_ -= count;
}

}  // namespace pelmor::firmware
