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
  // The oldest message, whole. One longer than `maxLength` gives its first `maxLength` bytes
  // and sets `overflowed`: the rest is lost, as a host that asks for less than a packet holds
  // gets an overflow on real USB.
  std::vector<std::uint8_t> take(std::uint32_t maxLength, bool& overflowed);
  void clear();

 private:
  std::deque<std::vector<std::uint8_t>> messages_;
};

}  // namespace pelmor::firmware
