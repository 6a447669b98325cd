#include "reply_queue.h"

#include <algorithm>

namespace pelmor::firmware {

void ReplyQueue::push(std::vector<std::uint8_t> message) {
  if (messages_.size() < kMaxMessages) messages_.push_back(std::move(message));
}

std::vector<std::uint8_t> ReplyQueue::take(std::uint32_t maxLength) {
  if (messages_.empty()) return {};
  const std::vector<std::uint8_t>& front = messages_.front();
  const std::size_t count = std::min<std::size_t>(maxLength, front.size() - readOffset_);
  const auto begin = front.begin() + static_cast<std::ptrdiff_t>(readOffset_);
  std::vector<std::uint8_t> bytes(begin, begin + static_cast<std::ptrdiff_t>(count));
  readOffset_ += count;
  if (readOffset_ == front.size()) {
    messages_.pop_front();
    readOffset_ = 0;
  }
  return bytes;
}

void ReplyQueue::clear() {
  messages_.clear();
  readOffset_ = 0;
}

}  // namespace pelmor::firmware
