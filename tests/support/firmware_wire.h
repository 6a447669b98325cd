// Commands spoken straight to an emulated unit's firmware, in its wire framing (STX text ETX),
// for tests that drive the firmware in-process instead of through a bus or a USB session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "command_framer.h"
#include "unit_firmware.h"

namespace pelmor::testing {

// Writes `text` to the unit as one framed command.
inline void sendCommand(firmware::UnitFirmware& unit, std::string_view text) {
  // Built as a string: g++ 12 at -O2 warns falsely on inserting into a one-byte vector.
  const std::string framed = char(firmware::kStx) + std::string(text) + char(firmware::kEtx);
  unit.writeOut(reinterpret_cast<const std::uint8_t*>(framed.data()), framed.size());
}

// Every reply message waiting, each read with up to `maxLength` bytes, oldest first.
inline std::vector<std::vector<std::uint8_t>> takeReplies(firmware::UnitFirmware& unit,
                                                          std::uint32_t maxLength = 1u << 20) {
  std::vector<std::vector<std::uint8_t>> replies;
  while (unit.replyWaiting()) replies.push_back(unit.readIn(maxLength).data);
  return replies;
}

// Sends `text` and returns every byte of its replies, joined.
inline std::vector<std::uint8_t> commandReply(firmware::UnitFirmware& unit, std::string_view text) {
  sendCommand(unit, text);
  std::vector<std::uint8_t> reply;
  for (const auto& data : takeReplies(unit)) reply.insert(reply.end(), data.begin(), data.end());
  return reply;
}

// Everything in the unit's FIFO, read with one D for all of it, as words; none when empty.
inline std::vector<std::uint16_t> drainFifo(firmware::UnitFirmware& unit) {
  const std::size_t words = unit.fifoStatus().words;
  if (words == 0) return {};
  char text[8];
  std::snprintf(text, sizeof text, "D%04zx", words * 2);
  const std::vector<std::uint8_t> bytes = commandReply(unit, text);
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<std::uint16_t>(bytes[i] << 8 | bytes[i + 1]));
  }
  return out;
}

}  // namespace pelmor::testing
