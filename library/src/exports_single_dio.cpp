// Single conversion and the digital lines D0 and D1: one exchange each; the unit keeps the
// line state.
#include <cstdio>

#include "device_table.h"
#include "export_guard.h"
#include "pelmordrv.h"
#include "unit_commands.h"

using namespace pelmor;

namespace {

// G (direction) and H (output level) share their checks: line and value are 0 or 1, tested
// before the unit's presence.
ResultCode setLine(std::int16_t id, std::uint8_t line, std::uint8_t value, char command) {
  DeviceSlot* slot = nullptr;
  ResultCode result = CheckLoadedAndId(id, slot);
  if (result != kSuccess) return result;
  if (line > 1 || value > 1) return kParameterError;
  if (slot->present.load() == 0) return kNoDevice;
  char text[8];
  std::snprintf(text, sizeof text, "%c%u%u", command, unsigned{line}, unsigned{value});
  CommandBuffer reply;
  return exchangeText(*slot, text, reply, 1);
}

// Both line queries send I; each takes its own bytes of the reply.
ResultCode readLineStatus(std::int16_t id, const std::uint8_t* output, CommandBuffer& reply) {
  DeviceSlot* slot = nullptr;
  const ResultCode result = CheckLoadedAndId(id, slot);
  if (result != kSuccess) return result;
  if (output == nullptr) return kParameterError;
  if (slot->present.load() == 0) return kNoDevice;
  return exchangeText(*slot, "I", reply, 3);
}

}  // namespace

extern "C" {

PELMOR_API int16_t PELMOR_Ad_Single(int16_t id, uint8_t channel, uint16_t* code) {
  return guardExport([&] {
    DeviceSlot* slot = nullptr;
    ResultCode result = CheckLoadedAndId(id, slot);
    if (result != kSuccess) return result;
    if (code == nullptr) return kParameterError;
    if (slot->present.load() == 0) return kNoDevice;
    const CaptureState state = slot->buffer->GetState();
    if (state != CaptureState::Idle && state != CaptureState::Ended) return kBusy;
    if (channel > 1) return kParameterError;
    CommandBuffer reply;
    result = exchangeText(*slot, channel == 0 ? "A0" : "A1", reply, 2);
    if (result != kSuccess) return result;
    *code = static_cast<uint16_t>((reply[0] * 256 + reply[1]) & 0x0FFF);
    return kSuccess;
  });
}

PELMOR_API int16_t PELMOR_DIO_Dir(int16_t id, uint8_t line, uint8_t direction) {
  return guardExport([&] { return setLine(id, line, direction, 'G'); });
}

PELMOR_API int16_t PELMOR_DIO_Out(int16_t id, uint8_t line, uint8_t level) {
  return guardExport([&] { return setLine(id, line, level, 'H'); });
}

PELMOR_API int16_t PELMOR_DIO_In(int16_t id, uint8_t* levels) {
  return guardExport([&] {
    CommandBuffer reply;
    const ResultCode result = readLineStatus(id, levels, reply);
    if (result == kSuccess) *levels = reply[0] & 0x03;
    return result;
  });
}

PELMOR_API int16_t PELMOR_DIO_Status(int16_t id, uint8_t* modes) {
  return guardExport([&] {
    CommandBuffer reply;
    const ResultCode result = readLineStatus(id, modes, reply);
    if (result == kSuccess) {
      modes[0] = reply[1];
      modes[1] = reply[2];
    }
    return result;
  });
}

}  // extern "C"
