// The bytes a client sent, cut into command lines of bounded length, and the raw payloads that
// follow some commands. A line longer than the bound is reported once and skipped up to its end,
// so that a client that never sends a line end cannot make the server hold more than the bound.
#pragma once

#include <cstddef>
#include <string>

namespace pelmor::iiod {

class LineBuffer {
 public:
  enum class Next { Line, NeedMore, Overlong };

  explicit LineBuffer(std::size_t maxLine) : maxLine_(maxLine) {}

  void append(const char* data, std::size_t size);

  // Line: `line` holds the next line without its "\n" (a "\r" before it stays; the parser
  // ignores it). Overlong: a line grew past the bound; its bytes are dropped up to its end.
  Next nextLine(std::string& line);

  // Moves up to `size` buffered bytes (a payload, not lines) into `out`; returns how many.
  std::size_t take(char* out, std::size_t size);

  std::size_t buffered() const { return data_.size() - start_; }

 private:
  void compact();

  std::size_t maxLine_;
  std::string data_;
  std::size_t start_ = 0;
  bool skipping_ = false;  // inside an overlong line, dropping bytes up to its "\n"
};

}  // namespace pelmor::iiod
