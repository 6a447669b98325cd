// One exchange with a unit: a command frame (STX, text, ETX) on the OUT pipe, then a reply of a
// length fixed by the command on the IN pipe, under the slot's command lock.
#pragma once

#include <cstdint>
#include <optional>

#include "device_slot.h"
#include "result_code.h"

namespace pelmor {

inline constexpr std::size_t kMaxCommandText = 99;

// On entry `buffer` holds the NUL-terminated command text and `length` the expected reply
// length; on return `buffer` holds the reply and `length` the count received. 0, or 9 for every
// failure (text too long, transfer failed or timed out, reply of another length).
ResultCode Cmd_Exchange(DeviceSlot& slot, std::uint8_t* buffer, std::uint32_t& length);
// As above, with each transfer waiting at most `timeoutMs` instead of the transfer time-out.
ResultCode Cmd_Exchange(DeviceSlot& slot, std::uint8_t* buffer, std::uint32_t& length,
                        unsigned timeoutMs);

// The unit's device ID (command Z), or empty when the exchange failed.
std::optional<std::uint8_t> Cmd_Identify(DeviceSlot& slot);

// The transfer time-out; tests shorten it so that a unit that does not answer costs little.
unsigned transferTimeoutMs();
void setTransferTimeoutMsForTesting(unsigned timeoutMs);

}  // namespace pelmor
