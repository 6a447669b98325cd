/*
 * Checks a command text strictly and turns it into a Command: the letter picks the case, the
 * length must be exact, and each parameter digit must lie in its range. The helpers report a bad
 * digit as -1, which their callers test before casting to an unsigned field. unactedReplyLength is
 * the fallback for refused texts; it goes by the letter, and for D also by the count, and does not
 * itself check that decodeCommand refused the text.
 */
#include "command_decoder.h"

namespace pelmor::firmware {
namespace {

// A lower-case hexadecimal digit, or -1.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A digit 0 ... max written as one character, or -1.
int smallDigit(char c, int max) {
  // The -1 of hexDigit passes the comparison and so stays -1; '3' with a max of 2 becomes -1 as
  // well.
  const int value = hexDigit(c);
  return value <= max ? value : -1;
}

// Four lower-case hexadecimal digits, or -1.
std::int32_t fourHex(std::string_view digits) {
  // The length is left to the callers, which pass exactly four digits. The largest value is then
  // 65535, which fits and cannot be mistaken for -1.
  std::int32_t value = 0;
  for (char c : digits) {
    const int d = hexDigit(c);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// "%x%04x" after the letter: a range code 0 ... maxRange, then four hexadecimal digits.
std::optional<Command> decodeClock(char letter, std::string_view params, int maxRange) {
  // The text E10063 arrives here as "10063": range 1 and value 0x0063 = 99, which means a clock
  // count of 100.
  if (params.size() != 5) return std::nullopt;
  const int range = smallDigit(params[0], maxRange);
  const std::int32_t count = fourHex(params.substr(1));
  if (range < 0 || count < 0) return std::nullopt;
  return Command{letter, static_cast<std::uint8_t>(range), 0, 0, static_cast<std::uint32_t>(count)};
}

// Two binary digits: G and H.
std::optional<Command> decodeLineCommand(char letter, std::string_view params) {
  if (params.size() != 2) return std::nullopt;
  const int line = smallDigit(params[0], 1);
  const int value = smallDigit(params[1], 1);
  if (line < 0 || value < 0) return std::nullopt;
  return Command{letter, static_cast<std::uint8_t>(line), static_cast<std::uint8_t>(value), 0, 0};
}

}  // namespace

std::optional<Command> decodeCommand(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char letter = text[0];
  const std::string_view params = text.substr(1);
  switch (letter) {
    case 'C':
    case 'I':
    case 'J':
    case 'Z':
      if (!params.empty()) return std::nullopt;
      return Command{letter};
    case 'A': {
      if (params.size() != 1) return std::nullopt;
      const int channel = smallDigit(params[0], 1);
      if (channel < 0) return std::nullopt;
      return Command{letter, static_cast<std::uint8_t>(channel)};
    }
    case 'B': {
      if (params.size() != 3) return std::nullopt;
      const int mode = smallDigit(params[0], 2);
      const int source = smallDigit(params[1], 1);
      const int trigger = smallDigit(params[2], 3);
      if (mode < 0 || source < 0 || trigger < 0) return std::nullopt;
      return Command{letter, static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(source),
                     static_cast<std::uint8_t>(trigger)};
    }
    case 'D': {
      if (params.size() != 4) return std::nullopt;
      const std::int32_t bytes = fourHex(params);
      if (bytes < 0) return std::nullopt;
      return Command{letter, 0, 0, 0, static_cast<std::uint32_t>(bytes)};
    }
    case 'E':
      return decodeClock(letter, params, 4);
    case 'F':
      return decodeClock(letter, params, 3);
    case 'G':
    case 'H':
      return decodeLineCommand(letter, params);
    default:
      return std::nullopt;
  }
}

std::optional<std::size_t> unactedReplyLength(std::string_view text) {
  if (text.empty()) return std::nullopt;
  switch (text[0]) {
    case 'A':
      return 2;
    case 'C':
    case 'I':
      return 3;
    case 'B':
    case 'E':
    case 'F':
    case 'G':
    case 'H':
    case 'J':
    case 'Z':
      return 1;
    case 'D': {
      // The count is all the unit goes by; digits in either case are read.
      if (text.size() != 5) return std::nullopt;
      std::size_t bytes = 0;
      for (char c : text.substr(1)) {
        // hexDigit knows only lower case, so capitals are converted first: D00FF, which
        // decodeCommand refuses, gives 255 here.
        const char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
        const int d = hexDigit(lower);
        if (d < 0) return std::nullopt;
        bytes = bytes * 16 + static_cast<std::size_t>(d);
      }
      return bytes;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace pelmor::firmware
