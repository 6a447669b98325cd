// The unit's IN pipe: reply messages waiting for the host to read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace pelmor::firmware {

// Owned by one UnitFirmware; same threading as its owner.
class ReplyQueue {
 public:
  // A host that keeps sending without reading must not make the unit grow without bound;
  // beyond this many waiting messages a new reply is lost, as in a full endpoint buffer.
  static constexpr std::size_t kMaxMessages = 256;

  void push(std::vector<std::uint8_t> message);
  bool empty() const { return messages_.empty(); }
  std::size_t messageCount() const { return messages_.size(); }
  // At most `maxLength` bytes of the oldest message; the rest of it stays for the next read.
  // An empty message (a zero-length packet) is taken whole.
  std::vector<std::uint8_t> take(std::uint32_t maxLength);
  void clear();

 private:
  std::deque<std::vector<std::uint8_t>> messages_;
  std::size_t readOffset_ = 0;  // bytes of messages_.front() already read
};

}  // namespace pelmor::firmware
