/*
 * Collects command texts one byte at a time, keeping the open frame's state between calls.
 */
#include "command_framer.h"

namespace pelmor::firmware {

bool CommandFramer::push(std::uint8_t byte) {
  if (byte == kStx) {
    inFrame_ = true;
    overlong_ = false;
    length_ = 0;
    return false;
  }
  if (!inFrame_) return false;
  if (byte == kEtx) {
    inFrame_ = false;
    return !overlong_;
  }
  if (length_ < text_.size()) {
    text_[length_++] = static_cast<char>(byte);
  } else {
    // The frame stays open until its ETX, which then returns false instead of delivering a cut-off
    // text.
    overlong_ = true;
  }
  return false;
}

void CommandFramer::reset() {
  inFrame_ = false;
  overlong_ = false;
  length_ = 0;
}

}  // namespace pelmor::firmware
