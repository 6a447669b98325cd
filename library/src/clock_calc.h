// The unit's two clocks: the internal sample clock and the clock output on D1. A request in
// nanoseconds becomes a range code (the base tick) and a clock count of such ticks.
#pragma once

#include <cstdint>

#include "result_code.h"

namespace pelmor {

// 0 with both outputs written, or 8 (request outside 50,000 .. 1,000,000,000 ns), outputs
// untouched.
ResultCode IntClk_Calc(std::int32_t periodNs, std::uint8_t* rangeCode, std::uint16_t* clockCount);
// 0 with both outputs written, or 8 (request outside 1,000 .. 500,000,000 ns), outputs untouched.
ResultCode ExtTimer_Calc(std::int32_t periodNs, std::uint8_t* rangeCode, std::uint16_t* clockCount);

// The actual period of a setting, clock count x tick, in nanoseconds.
double IntClkActualPeriod(std::uint8_t rangeCode, std::uint16_t clockCount);
double ExtTimerActualPeriod(std::uint8_t rangeCode, std::uint16_t clockCount);

}  // namespace pelmor
