// One exchange with a unit: a command frame (STX, text, ETX) on the OUT pipe, then a reply of a
// length fixed by the command on the IN pipe, under the slot's command lock.
#pragma once

#include <cstdint>
#include <optional>

#include "device_slot.h"
#include "recording_end.h"
#include "result_code.h"

namespace pelmor {

inline constexpr std::size_t kMaxCommandText = 99;

// What a reply's content must be, beyond its length: `accepts` is given the reply and
// `context`. A reply it refuses fails the exchange as one of another length does.
struct ReplyCheck {
  bool (*accepts)(const std::uint8_t* reply, std::uint32_t length,
                  std::uintptr_t context) = nullptr;
  std::uintptr_t context = 0;
};

// On entry `buffer` holds the NUL-terminated command text and `length` the expected reply
// length; on return `buffer` holds the reply and `length` the count received. 0, or 9 for every
// failure (text too long, transfer failed or timed out, reply of another length).
//
// After a failure the unit may still send (the rest of) a reply; it must not be taken for the
// next command's. So a failed exchange reads away what is pending at once, and the slot's next
// exchange, whoever sends it, clears the IN pipe again before its command goes out.
ResultCode Cmd_Exchange(DeviceSlot& slot, std::uint8_t* buffer, std::uint32_t& length);
// As above, with each transfer waiting at most `timeoutMs` instead of the transfer time-out,
// the reply held to `check`, and how it failed in `*failure` (when not null).
ResultCode Cmd_Exchange(DeviceSlot& slot, std::uint8_t* buffer, std::uint32_t& length,
                        unsigned timeoutMs, ReplyCheck check = {},
                        ExchangeFailure* failure = nullptr);

// Drops every reply waiting in the slot's IN pipe before `buffer`'s command goes out, then
// exchanges as Cmd_Exchange does. For commands whose reply holds nothing the library can check,
// so that a reply left waiting cannot pass for theirs. The caller holds no lock.
ResultCode Cmd_ExchangeAfresh(DeviceSlot& slot, std::uint8_t* buffer, std::uint32_t& length,
                              unsigned timeoutMs, ExchangeFailure* failure = nullptr);

// For a reply that passed the exchange but that its reader found the unit cannot have sent (two-
// channel words out of order): the reply it answered may still wait in the IN pipe, so the
// slot's next exchange clears the pipe before its command goes out.
void Cmd_DoubtWaitingReplies(DeviceSlot& slot);

// The unit's device ID (command Z), 0 ... 15, or empty when the exchange failed or the unit
// reported an ID that no slot has. Defined with the rest of the command set (unit_commands.cpp).
std::optional<std::uint8_t> Cmd_Identify(DeviceSlot& slot);

// The transfer time-out; tests shorten it so that a unit that does not answer costs little.
unsigned transferTimeoutMs();
void setTransferTimeoutMsForTesting(unsigned timeoutMs);

}  // namespace pelmor
