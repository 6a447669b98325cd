// Splits the bytes written to a unit's OUT pipe into command texts: STX, at most 99 text
// characters, ETX. The unit reads a stream, so a frame may arrive in several transfers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pelmor::firmware {

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::size_t kMaxCommandText = 99;

// Owned by one UnitFirmware; same threading as its owner.
class CommandFramer {
 public:
  // Takes one byte. True when it was the ETX of a well-formed frame; text() then holds the
  // text until the next call. Bytes outside a frame are dropped; an STX inside a frame drops
  // the partial frame and starts a new one; a text longer than 99 characters drops the frame.
  bool push(std::uint8_t byte);
  std::string_view text() const { return {text_.data(), length_}; }
  // Forgets a partial frame (OUT pipe reset).
  void reset();

 private:
  std::array<char, kMaxCommandText> text_{};
  std::size_t length_ = 0;
  bool inFrame_ = false;
  bool overlong_ = false;
};

}  // namespace pelmor::firmware
