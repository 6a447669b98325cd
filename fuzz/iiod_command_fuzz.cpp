// pelmor-iiod's command input as a client sends it: arbitrary bytes cut into lines by the line
// buffer (fed in input-chosen pieces, with payload takes in between) and each line parsed, and
// the same text as a peer network and a listen address. Nothing may crash, no line may pass the
// bound, and what the parser returns must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_parser.h"
#include "fuzz_input.h"
#include "line_buffer.h"
#include "peer_filter.h"

namespace {

using pelmor::iiod::AttrScope;
using pelmor::iiod::Command;
using pelmor::iiod::CommandKind;

constexpr std::size_t kMaxLine = 256;

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void checkCommand(const std::string& line, const Command& c) {
  const bool namesDevice = c.kind == CommandKind::Open || c.kind == CommandKind::Close ||
                           c.kind == CommandKind::Read || c.kind == CommandKind::Write ||
                           c.kind == CommandKind::ReadBuf || c.kind == CommandKind::WriteBuf ||
                           c.kind == CommandKind::GetTrig || c.kind == CommandKind::SetTrig ||
                           c.kind == CommandKind::SetBuffersCount;
  if (namesDevice && c.device.empty()) fail("a device command without a device");
  if (c.device.size() > line.size() || c.attribute.size() > line.size())
    fail("fields outgrew the line");
  if (c.kind == CommandKind::Open && c.mask.empty()) fail("OPEN without a mask");
  if (c.scope == AttrScope::Channel && c.channel.empty())
    fail("a channel attribute without a channel");
  for (const std::string* field : {&c.device, &c.channel, &c.attribute, &c.mask, &c.trigger})
    for (char ch : *field)
      if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') fail("a blank inside a field");
  // Parsing is a function of the line alone.
  const Command again = pelmor::iiod::parseCommand(line);
  if (again.kind != c.kind || again.device != c.device || again.number != c.number)
    fail("the same line parsed differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelmor::fuzz::FuzzInput input(data, size);
  pelmor::iiod::LineBuffer buffer(kMaxLine);
  std::string line;
  std::size_t consumed = 0;
  while (!input.empty()) {
    const std::uint8_t control = input.byte();
    const auto [piece, length] = input.take(control % 64 + 1);
    buffer.append(reinterpret_cast<const char*>(piece), length);
    if (control & 0x80) {  // a payload take, as after WRITE
      char payload[32];
      consumed += buffer.take(payload, control % sizeof payload);
    }
    while (true) {
      const auto next = buffer.nextLine(line);
      if (next == pelmor::iiod::LineBuffer::Next::NeedMore) break;
      if (next == pelmor::iiod::LineBuffer::Next::Overlong) continue;
      if (line.size() > kMaxLine) fail("a line past the bound");
      consumed += line.size() + 1;
      checkCommand(line, pelmor::iiod::parseCommand(line));
      (void)pelmor::iiod::parseNetwork(line);
      (void)pelmor::iiod::parseListenAddress(line, 30431);
    }
    if (buffer.buffered() > kMaxLine + 64) fail("the buffer holds more than a line");
  }
  if (consumed > size) fail("more bytes came out than went in");
  return 0;
}
