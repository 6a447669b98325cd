// The unit's command set: which texts it understands and their parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pelmor::firmware {

// The letters of the eleven commands the unit understands.
inline constexpr std::string_view kCommandLetters = "ABCDEFGHIJZ";

// One understood command. Which fields hold what depends on the letter:
//   A: first = channel.             B: first = channel mode, second = clock source,
//   D: value = bytes wanted.           third = external-trigger code.
//   E, F: first = range code, value = clock count - 1.
//   G: first = line, second = direction.   H: first = line, second = level.
//   C, I, J, Z: nothing.
struct Command {
  char letter = 0;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  std::uint8_t third = 0;
  std::uint32_t value = 0;
};

// Empty for any text the unit does not understand: unknown letter, wrong length, a parameter
// digit outside its range, or hexadecimal that is not lower-case.
std::optional<Command> decodeCommand(std::string_view text);

// A text that decodeCommand does not understand is still answered when it starts with one of
// the eleven letters, with as many bytes as that command's reply has: the unit does not act on
// it, but a host never waits for its reply. Empty when there is no reply to give: an empty
// text, an unknown letter, or a D whose four-digit byte count cannot be read.
std::optional<std::size_t> unactedReplyLength(std::string_view text);

}  // namespace pelmor::firmware
