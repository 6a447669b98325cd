// The unit's command set: which texts it understands and their parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pelmor::firmware {

// The eleven commands the unit understands, by their letters.
namespace letter {
inline constexpr char kConvert = 'A';        // one conversion of a channel
inline constexpr char kStart = 'B';          // start acquiring
inline constexpr char kStatus = 'C';         // acquisition status and FIFO words
inline constexpr char kFetch = 'D';          // sample words out of the FIFO
inline constexpr char kSampleClock = 'E';    // the internal sample clock
inline constexpr char kClockOutput = 'F';    // D1's clock output
inline constexpr char kLineDirection = 'G';  // D0/D1 input or output
inline constexpr char kLineLevel = 'H';      // D0/D1 output level
inline constexpr char kLineStatus = 'I';     // levels and modes of D0/D1
inline constexpr char kStop = 'J';           // stop acquiring
inline constexpr char kIdentify = 'Z';       // the device ID
}  // namespace letter

// All of them, in that order.
inline constexpr std::string_view kCommandLetters = "ABCDEFGHIJZ";
static_assert(kCommandLetters[0] == letter::kConvert && kCommandLetters[1] == letter::kStart &&
              kCommandLetters[2] == letter::kStatus && kCommandLetters[3] == letter::kFetch &&
              kCommandLetters[4] == letter::kSampleClock &&
              kCommandLetters[5] == letter::kClockOutput &&
              kCommandLetters[6] == letter::kLineDirection &&
              kCommandLetters[7] == letter::kLineLevel &&
              kCommandLetters[8] == letter::kLineStatus && kCommandLetters[9] == letter::kStop &&
              kCommandLetters[10] == letter::kIdentify);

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
