// Sends one short command and reads its reply: every command but D fits a small buffer.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "command_transport.h"

namespace pelmor {

// Texts are at most 6 characters, replies at most 3 bytes.
using CommandBuffer = std::array<std::uint8_t, 16>;

// Sends `text` and expects exactly `replyLength` bytes, which land in `buffer`, each transfer
// waiting at most `timeoutMs`. 0 or 9.
inline ResultCode exchangeText(DeviceSlot& slot, const char* text, CommandBuffer& buffer,
                               std::uint32_t replyLength,
                               unsigned timeoutMs = transferTimeoutMs()) {
  const std::size_t size = strnlen(text, buffer.size() - 1);
  std::memcpy(buffer.data(), text, size);
  buffer[size] = 0;
  std::uint32_t length = replyLength;
  return Cmd_Exchange(slot, buffer.data(), length, timeoutMs);
}

}  // namespace pelmor
