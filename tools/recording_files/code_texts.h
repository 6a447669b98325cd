// Sample codes 0 ... 4095 as the text of a .dat column: their digits with the separator that
// follows them ("123," and "123\n") in one 8-byte slot, and the length with the separator. Made
// by the compiler: a column costs a look-up and one 8-byte copy, with no guard or call on the
// path of every value. Vorpane's recording file and the recording files' .dat writer share it.
#pragma once

#include <cstdint>
#include <cstring>

namespace pelmor::files {

inline constexpr std::size_t kCodeSlotBytes = 8;  // what a copy writes, whatever the length

struct CodeSlot {
  char text[kCodeSlotBytes];
};

struct CodeTexts {
  CodeSlot first[4096];       // followed by ','
  CodeSlot second[4096];      // followed by '\n'
  std::uint8_t length[4096];  // with the separator
};

constexpr CodeTexts makeCodeTexts() {
  CodeTexts t{};
  for (int code = 0; code < 4096; ++code) {
    char digits[4] = {};
    int length = 0;
    for (int rest = code; length == 0 || rest > 0; rest /= 10) {
      digits[length++] = static_cast<char>('0' + rest % 10);
    }
    for (int i = 0; i < length; ++i) {
      t.first[code].text[i] = t.second[code].text[i] = digits[length - 1 - i];
    }
    t.first[code].text[length] = ',';
    t.second[code].text[length] = '\n';
    t.length[code] = static_cast<std::uint8_t>(length + 1);
  }
  return t;
}

inline constexpr CodeTexts kCodeTexts = makeCodeTexts();

// Writes code `code` (0 ... 4095) of `slots` (kCodeTexts.first or .second) at `out`, which
// has kCodeSlotBytes of room, and returns the end of its text.
inline char* putCode(char* out, std::uint16_t code, const CodeSlot* slots) {
  std::memcpy(out, slots[code].text, kCodeSlotBytes);
  return out + kCodeTexts.length[code];
}

}  // namespace pelmor::files
