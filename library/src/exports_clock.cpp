// The actual periods of the two clocks, and programming the clock output on D1.
#include "clock_calc.h"
#include "device_table.h"
#include "export_guard.h"
#include "pelmordrv.h"
#include "unit_commands.h"

using namespace pelmor;

extern "C" {

PELMOR_API double PELMOR_IntClk(int32_t periodNs) {
  std::uint8_t range = 0;
  std::uint16_t count = 0;
  if (IntClk_Calc(periodNs, &range, &count) != kSuccess) return 0.0;
  return IntClkActualPeriod(range, count);
}

PELMOR_API double PELMOR_ExtTimer(int32_t periodNs) {
  std::uint8_t range = 0;
  std::uint16_t count = 0;
  if (ExtTimer_Calc(periodNs, &range, &count) != kSuccess) return 0.0;
  return ExtTimerActualPeriod(range, count);
}

PELMOR_API int16_t PELMOR_ExtTimer_Set(int16_t id, int32_t periodNs) {
  return guardExport([&] {
    DeviceSlot* slot = nullptr;
    ResultCode result = CheckLoadedIdAndPresent(id, slot);
    if (result != kSuccess) return result;
    std::uint8_t range = 0;
    std::uint16_t count = 0;
    if (ExtTimer_Calc(periodNs, &range, &count) != kSuccess) return kParameterError;
    return unit::SetClockOutput(*slot, range, count);
  });
}

}  // extern "C"
