// Strict parsing of pelmorctl's argument values. Every parser throws UsageError with a message
// that names the argument, so that a bad command line ends with exit status 2.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pelmorctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A whole decimal integer within [min, max]; `what` names the value in the message.
long long parseInteger(std::string_view text, long long min, long long max, std::string_view what);
// A finite decimal number within [min, max].
double parseNumber(std::string_view text, double min, double max, std::string_view what);
// A device ID, 0 ... 15.
std::int16_t parseDeviceId(std::string_view text);
// A period in nanoseconds: a number with an optional unit ns (default), us, ms or s, for
// example "100000", "100us", "1.5ms". The result is rounded to whole nanoseconds and must fit a
// signed 32-bit count.
std::int32_t parsePeriodNs(std::string_view text, std::string_view what);

}  // namespace pelmorctl
