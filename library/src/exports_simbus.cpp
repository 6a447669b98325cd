// PELMOR_Sim_Bus_Status: how the simulator bus last answered, for clients that find no units.
#include <algorithm>
#include <cstring>

#include "device_table.h"
#include "export_guard.h"
#include "pelmordrv.h"
#include "simbus_standing.h"

using namespace pelmor;

extern "C" {

PELMOR_API int16_t PELMOR_Sim_Bus_Status(PELMOR_SimBusStatus* status) {
  return guardExport([&]() -> ResultCode {
    if (!library().loaded.load()) return kNotLoaded;
    if (status == nullptr || status->size < sizeof(PELMOR_SimBusStatus)) return kParameterError;
    const usbkit::SimbusState state = usbkit::simbusState();
    switch (state.standing) {
      case usbkit::SimbusStanding::Connected:
        status->standing = PELMOR_SIM_BUS_CONNECTED;
        break;
      case usbkit::SimbusStanding::Refused:
        status->standing = PELMOR_SIM_BUS_REFUSED;
        break;
      default:
        status->standing = PELMOR_SIM_BUS_NOT_FOUND;
        break;
    }
    const std::size_t length = std::min(state.reason.size(), sizeof status->reason - 1);
    std::memcpy(status->reason, state.reason.data(), length);
    status->reason[length] = '\0';
    return kSuccess;
  });
}

}  // extern "C"
