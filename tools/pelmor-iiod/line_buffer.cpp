#include "line_buffer.h"

#include <algorithm>
#include <cstring>

namespace pelmor::iiod {

void LineBuffer::append(const char* data, std::size_t size) {
  compact();
  data_.append(data, size);
}

void LineBuffer::compact() {
  if (start_ > 0) {
    data_.erase(0, start_);
    start_ = 0;
  }
}

LineBuffer::Next LineBuffer::nextLine(std::string& line) {
  while (true) {
    const std::size_t newline = data_.find('\n', start_);
    if (skipping_) {
      if (newline == std::string::npos) {
        data_.clear();
        start_ = 0;
        return Next::NeedMore;
      }
      start_ = newline + 1;
      skipping_ = false;
      continue;
    }
    if (newline == std::string::npos) {
      if (buffered() > maxLine_) {
        data_.clear();
        start_ = 0;
        skipping_ = true;
        return Next::Overlong;
      }
      return Next::NeedMore;
    }
    if (newline - start_ > maxLine_) {
      start_ = newline + 1;
      return Next::Overlong;
    }
    line.assign(data_, start_, newline - start_);
    start_ = newline + 1;
    return Next::Line;
  }
}

std::size_t LineBuffer::take(char* out, std::size_t size) {
  const std::size_t n = std::min(size, buffered());
  if (n > 0) std::memcpy(out, data_.data() + start_, n);
  start_ += n;
  return n;
}

}  // namespace pelmor::iiod
