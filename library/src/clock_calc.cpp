// Range tables of the unit's two clocks. A request picks the first row whose upper bound lies
// above it (the bounds are lower-inclusive), and the clock count is the request in ticks,
// rounded half up. The multipliers are the reciprocals of the ticks as written in decimal; for
// every valid request request x multiplier + 0.5, truncated, equals that rounding exactly.
#include "clock_calc.h"

#include <array>
#include <cstddef>

namespace pelmor {
namespace {

struct ClockRange {
  std::int32_t upperBoundNs;  // requests below this bound fall in this range
  double tickNs;
  double multiplier;  // 1 / tickNs
};

template <std::size_t N>
struct ClockTable {
  std::int32_t lowestNs;
  std::int32_t highestNs;  // inclusive
  std::array<ClockRange, N> ranges;
};

// The last row has no upper bound of its own: it takes every request up to highestNs.
constexpr ClockTable<5> kSampleClock{
    50'000,
    1'000'000'000,
    {{
        {4'000'000, 62.5, 0.016},
        {16'000'000, 250.0, 0.004},
        {65'000'000, 1'000.0, 0.001},
        {262'000'000, 4'000.0, 0.00025},
        {0, 16'000.0, 0.0000625},
    }},
};

constexpr ClockTable<4> kClockOutput{
    1'000,
    500'000'000,
    {{
        {8'000'000, 125.0, 0.008},
        {32'000'000, 500.0, 0.002},
        {130'000'000, 2'000.0, 0.0005},
        {0, 8'000.0, 0.000125},
    }},
};

template <std::size_t N>
ResultCode calculate(const ClockTable<N>& table, std::int32_t periodNs, std::uint8_t* rangeCode,
                     std::uint16_t* clockCount) {
  if (periodNs < table.lowestNs || periodNs > table.highestNs) return kParameterError;
  std::size_t row = 0;
  while (row + 1 < N && periodNs >= table.ranges[row].upperBoundNs) ++row;
  const double ticks = static_cast<double>(periodNs) * table.ranges[row].multiplier + 0.5;
  // Counts stay within 8 .. 65,500 for every valid request; the mask keeps the conversion
  // defined should a table ever change.
  const auto count = static_cast<std::int64_t>(ticks) & 0xFFFF;
  *rangeCode = static_cast<std::uint8_t>(row);
  *clockCount = static_cast<std::uint16_t>(count);
  return kSuccess;
}

template <std::size_t N>
double actualPeriod(const ClockTable<N>& table, std::uint8_t rangeCode, std::uint16_t clockCount) {
  if (rangeCode >= N) return 0.0;
  return static_cast<double>(clockCount) * table.ranges[rangeCode].tickNs;
}

}  // namespace

ResultCode IntClk_Calc(std::int32_t periodNs, std::uint8_t* rangeCode, std::uint16_t* clockCount) {
  return calculate(kSampleClock, periodNs, rangeCode, clockCount);
}

ResultCode ExtTimer_Calc(std::int32_t periodNs, std::uint8_t* rangeCode,
                         std::uint16_t* clockCount) {
  return calculate(kClockOutput, periodNs, rangeCode, clockCount);
}

double IntClkActualPeriod(std::uint8_t rangeCode, std::uint16_t clockCount) {
  return actualPeriod(kSampleClock, rangeCode, clockCount);
}

double ExtTimerActualPeriod(std::uint8_t rangeCode, std::uint16_t clockCount) {
  return actualPeriod(kClockOutput, rangeCode, clockCount);
}

}  // namespace pelmor
