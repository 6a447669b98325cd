#include "json_fields.h"

#include <cstdio>
#include <stdexcept>

namespace pelmor::files {
namespace {

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::map<std::string, std::string> object() {
    std::map<std::string, std::string> fields;
    expect('{');
    skipSpace();
    if (peek() == '}') {
      ++at_;
    } else {
      for (;;) {
        skipSpace();
        std::string key = string();
        expect(':');
        skipSpace();
        fields[std::move(key)] = peek() == '"' ? string() : number();
        skipSpace();
        if (peek() == ',') {
          ++at_;
          continue;
        }
        expect('}');
        break;
      }
    }
    skipSpace();
    if (at_ != text_.size()) fail("text after the object");
    return fields;
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw std::invalid_argument(std::string("JSON metadata: ") + what + " at offset " +
                                std::to_string(at_));
  }
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  void expect(char c) {
    skipSpace();
    if (peek() != c) fail("unexpected character");
    ++at_;
  }
  std::string number() {
    const std::size_t start = at_;
    while (at_ < text_.size() &&
           std::string_view("+-.0123456789eE").find(text_[at_]) != std::string_view::npos) {
      ++at_;
    }
    if (at_ == start) fail("a value that is neither a string nor a number");
    return std::string(text_.substr(start, at_ - start));
  }
  std::string string() {
    if (peek() != '"') fail("expected a string");
    ++at_;
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) fail("unterminated string");
      const char c = text_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) fail("unterminated escape");
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'u': {
          if (at_ + 4 > text_.size()) fail("short \\u escape");
          const unsigned code = std::stoul(std::string(text_.substr(at_, 4)), nullptr, 16);
          at_ += 4;
          if (code >= 0x80) fail("\\u escape beyond ASCII");
          out += static_cast<char>(code);
          break;
        }
        default:
          fail("unknown escape");
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::string fieldsToJson(const std::vector<MetadataField>& fields) {
  std::string out = "{\n";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out += "  ";
    appendQuoted(out, fields[i].key);
    out += ": ";
    if (std::holds_alternative<std::string>(fields[i].value)) {
      appendQuoted(out, std::get<std::string>(fields[i].value));
    } else {
      out += fieldText(fields[i].value);
    }
    out += i + 1 < fields.size() ? ",\n" : "\n";
  }
  out += "}\n";
  return out;
}

std::map<std::string, std::string> jsonToFields(std::string_view json) {
  return Parser(json).object();
}

}  // namespace pelmor::files
