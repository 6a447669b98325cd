// The unit's OUT-pipe stream: arbitrary bytes through the command framer, every frame it
// completes through the command decoder. A completed text is never longer than the unit keeps,
// and a decoded command's fields stay inside the ranges that the firmware indexes with them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "command_decoder.h"
#include "command_framer.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void checkCommand(const pelmor::firmware::Command& c) {
  namespace letter = pelmor::firmware::letter;
  switch (c.letter) {
    case letter::kConvert:
      if (c.first > 1) fail("A: channel above 1");
      break;
    case letter::kStart:
      if (c.first > 2 || c.second > 1 || c.third > 3) fail("B: field out of range");
      break;
    case letter::kFetch:
      if (c.value > 0xFFFF) fail("D: more than 65,535 bytes");
      break;
    case letter::kSampleClock:
      if (c.first > 4 || c.value > 0xFFFF) fail("E: field out of range");
      break;
    case letter::kClockOutput:
      if (c.first > 3 || c.value > 0xFFFF) fail("F: field out of range");
      break;
    case letter::kLineDirection:
    case letter::kLineLevel:
      if (c.first > 1 || c.second > 1) fail("G/H: field out of range");
      break;
    case letter::kStatus:
    case letter::kLineStatus:
    case letter::kStop:
    case letter::kIdentify:
      break;
    default:
      fail("decoded an unknown letter");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every text also straight into the decoder, as a frame could carry it.
  if (auto command = pelmor::firmware::decodeCommand(
          std::string_view(reinterpret_cast<const char*>(data), size))) {
    checkCommand(*command);
  }
  pelmor::firmware::CommandFramer framer;
  for (std::size_t i = 0; i < size; ++i) {
    if (!framer.push(data[i])) continue;
    const std::string_view text = framer.text();
    if (text.size() > pelmor::firmware::kMaxCommandText) fail("frame text longer than 99");
    if (auto command = pelmor::firmware::decodeCommand(text)) checkCommand(*command);
  }
  return 0;
}
