#include "field_exchange.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace vorpane {
namespace {

std::atomic<char> localeDecimalMark{'.'};

std::string_view trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Strips one leading sign; from_chars takes '-' only.
std::string_view takeSign(std::string_view text, bool& negative) {
  negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  return text;
}

template <typename T>
std::string toChars(T value, auto... format) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format...);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string formatInteger(std::int32_t value) {
  return toChars(value);
}

std::optional<std::int64_t> parseWideInteger(const std::string& text) {
  bool negative = false;
  const std::string_view digits = takeSign(trimBlanks(text), negative);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::int64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec == std::errc::result_out_of_range) return negative ? INT64_MIN : INT64_MAX;
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -magnitude : magnitude;
}

std::optional<std::int32_t> parseInteger(const std::string& text) {
  const auto value = parseWideInteger(text);
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

std::string formatReal(double value) {
  return toChars(value, std::chars_format::general, 15);
}

void setLocaleDecimalMark(char mark) {
  if (mark != '\0' && std::strchr("+-0123456789 \t", mark) == nullptr)
    localeDecimalMark.store(mark);
}

std::optional<double> parseReal(const std::string& text) {
  std::string dotted = text;
  std::replace(dotted.begin(), dotted.end(), localeDecimalMark.load(), '.');
  bool negative = false;
  const std::string_view number = takeSign(trimBlanks(dotted), negative);
  // from_chars would also take "inf", "nan" and a second sign; only digits or '.' may lead.
  if (number.empty() ||
      !((number.front() >= '0' && number.front() <= '9') || number.front() == '.'))
    return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                         std::chars_format::general);
  if (ec != std::errc{} || end != number.data() + number.size() || !std::isfinite(value))
    return std::nullopt;
  return negative ? -value : value;
}

std::string formatVolts(double volts) {
  return toChars(volts, std::chars_format::fixed, 3);
}

}  // namespace vorpane
