/*
 * Turns argument text into numbers and throws UsageError, through refuse(), for anything malformed
 * or out of range. The parsers require std::from_chars to stop exactly at the end of the text, so
 * "12x", " 5" and "+5" are refused. parseDeviceId() only adds bounds to parseInteger(), while
 * parsePeriodNs() cuts off a unit suffix and then parses the rest itself.
 */
#include "arguments.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "pelmordrv.h"

namespace pelmorctl {
namespace {

[[noreturn]] void refuse(std::string_view what, std::string_view text, std::string_view why) {
  throw UsageError(std::string(what) + " '" + std::string(text) + "': " + std::string(why));
}

std::string shortNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

long long parseInteger(std::string_view text, long long min, long long max, std::string_view what) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    refuse(what, text, "not a whole number");
  }
  if (value < min || value > max) {
    refuse(what, text, "must be " + std::to_string(min) + " ... " + std::to_string(max));
  }
  return value;
}

double parseNumber(std::string_view text, double min, double max, std::string_view what) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts "inf" and "nan". The finite check has to catch them here, since a NaN would
  // pass both range comparisons below.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    refuse(what, text, "not a number");
  }
  if (value < min || value > max)
    refuse(what, text, "must be " + shortNumber(min) + " ... " + shortNumber(max));
  return value;
}

std::int16_t parseDeviceId(std::string_view text) {
  return static_cast<std::int16_t>(parseInteger(text, 0, PELMOR_DEVICE_COUNT - 1, "device ID"));
}

std::int32_t parsePeriodNs(std::string_view text, std::string_view what) {
  struct Unit {
    std::string_view suffix;
    double ns;
  };
  // Longer suffixes first, so that "ms" is not read as "s".
  constexpr std::array kUnits = {Unit{"ns", 1.0}, Unit{"us", 1e3}, Unit{"ms", 1e6}, Unit{"s", 1e9}};
  double scale = 1.0;
  std::string_view number = text;
  for (const Unit& unit : kUnits) {
    // The size test leaves at least one character for the number, so a bare "s" keeps its text and
    // fails the parse.
    if (number.size() > unit.suffix.size() && number.ends_with(unit.suffix)) {
      number.remove_suffix(unit.suffix.size());
      scale = unit.ns;
      break;
    }
  }
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || error != std::errc() || end != number.data() + number.size() ||
      !std::isfinite(value) || value < 0) {
    refuse(what, text, "not a period (examples: 100000, 100us, 1ms, 2s)");
  }
  // Rounded and compared as a double, so the cast below cannot overflow: "1.5us" gives 1500 and
  // "2s" gives 2000000000, but "3s" exceeds 2147483647 and is refused.
  const double ns = std::round(value * scale);
  if (ns > std::numeric_limits<std::int32_t>::max()) refuse(what, text, "too long");
  return static_cast<std::int32_t>(ns);
}

}  // namespace pelmorctl
