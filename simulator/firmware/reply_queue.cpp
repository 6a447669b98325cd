/*
 * Keeps replies first in, first out: push drops the new message once kMaxMessages are waiting, and
 * take removes a whole message even when maxLength cuts what the caller gets.
 */
#include "reply_queue.h"

#include <algorithm>

namespace pelmor::firmware {

void ReplyQueue::push(std::vector<std::uint8_t> message) {
  if (messages_.size() < kMaxMessages) messages_.push_back(std::move(message));
}

std::vector<std::uint8_t> ReplyQueue::take(std::uint32_t maxLength, bool& overflowed) {
  overflowed = false;
  if (messages_.empty()) return {};
  std::vector<std::uint8_t> bytes = std::move(messages_.front());
  messages_.pop_front();
  if (bytes.size() > maxLength) {
    bytes.resize(maxLength);
    overflowed = true;
  }
  return bytes;
}

void ReplyQueue::clear() {
  messages_.clear();
}

}  // namespace pelmor::firmware
