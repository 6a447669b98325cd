#include "command_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace pelmor::iiod {
namespace {

std::vector<std::string_view> splitWords(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool keyword(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  return std::equal(word.begin(), word.end(), upper.begin(), [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == b;
  });
}

Command invalid() {
  Command c;
  c.kind = CommandKind::Invalid;
  return c;
}

// READ/WRITE after the device: [DEBUG|BUFFER|INPUT chn|OUTPUT chn] [attr], then for WRITE the
// byte count. `rest` holds the words after the device.
bool parseAttributeTarget(const std::vector<std::string_view>& rest, bool withLength, Command& c) {
  std::size_t i = 0;
  std::size_t end = rest.size();
  if (withLength) {
    if (end == 0 || !parseDecimal(rest[end - 1], c.number)) return false;
    --end;
  }
  if (i < end && keyword(rest[i], "DEBUG")) {
    c.scope = AttrScope::Debug;
    ++i;
  } else if (i < end && keyword(rest[i], "BUFFER")) {
    c.scope = AttrScope::Buffer;
    ++i;
  } else if (i < end && (keyword(rest[i], "INPUT") || keyword(rest[i], "OUTPUT"))) {
    c.scope = AttrScope::Channel;
    c.output = keyword(rest[i], "OUTPUT");
    ++i;
    if (i >= end) return false;
    c.channel = std::string(rest[i]);
    ++i;
  }
  if (i < end) {
    c.attribute = std::string(rest[i]);
    ++i;
  }
  return i == end;
}

}  // namespace

bool parseDecimal(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  if (!std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return false;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size();
}

Command parseCommand(std::string_view line) {
  const std::vector<std::string_view> words = splitWords(line);
  Command c;
  if (words.empty()) return c;
  const std::string_view verb = words[0];
  const std::size_t n = words.size();

  const auto simple = [&](CommandKind kind) {
    if (n != 1) return invalid();
    c.kind = kind;
    return c;
  };
  if (keyword(verb, "VERSION")) return simple(CommandKind::Version);
  if (keyword(verb, "PRINT")) return simple(CommandKind::Print);
  if (keyword(verb, "ZPRINT")) return simple(CommandKind::ZPrint);
  if (keyword(verb, "HELP")) return simple(CommandKind::Help);
  if (keyword(verb, "EXIT") || keyword(verb, "QUIT")) return simple(CommandKind::Exit);

  if (keyword(verb, "TIMEOUT")) {
    if (n != 2 || !parseDecimal(words[1], c.number)) return invalid();
    c.kind = CommandKind::Timeout;
    return c;
  }

  // Every other command names a device next.
  if (n < 2) return invalid();
  c.device = std::string(words[1]);
  const std::vector<std::string_view> rest(words.begin() + 2, words.end());

  if (keyword(verb, "OPEN")) {
    if (rest.size() != 2 && rest.size() != 3) return invalid();
    if (!parseDecimal(rest[0], c.number)) return invalid();
    c.mask = std::string(rest[1]);
    if (rest.size() == 3) {
      if (!keyword(rest[2], "CYCLIC")) return invalid();
      c.cyclic = true;
    }
    c.kind = CommandKind::Open;
    return c;
  }
  if (keyword(verb, "CLOSE") || keyword(verb, "GETTRIG")) {
    if (!rest.empty()) return invalid();
    c.kind = keyword(verb, "CLOSE") ? CommandKind::Close : CommandKind::GetTrig;
    return c;
  }
  if (keyword(verb, "SETTRIG")) {
    if (rest.size() > 1) return invalid();
    if (!rest.empty()) c.trigger = std::string(rest[0]);
    c.kind = CommandKind::SetTrig;
    return c;
  }
  if (keyword(verb, "READBUF") || keyword(verb, "WRITEBUF")) {
    if (rest.size() != 1 || !parseDecimal(rest[0], c.number)) return invalid();
    c.kind = keyword(verb, "READBUF") ? CommandKind::ReadBuf : CommandKind::WriteBuf;
    return c;
  }
  if (keyword(verb, "SET")) {
    if (rest.size() != 2 || !keyword(rest[0], "BUFFERS_COUNT") || !parseDecimal(rest[1], c.number))
      return invalid();
    c.kind = CommandKind::SetBuffersCount;
    return c;
  }
  if (keyword(verb, "READ")) {
    if (!parseAttributeTarget(rest, false, c)) return invalid();
    c.kind = CommandKind::Read;
    return c;
  }
  if (keyword(verb, "WRITE")) {
    if (!parseAttributeTarget(rest, true, c)) return invalid();
    c.kind = CommandKind::Write;
    return c;
  }
  return invalid();
}

}  // namespace pelmor::iiod
