// Single conversion and the digital lines D0 and D1: one exchange each; the unit keeps the
// line state.
#include "device_table.h"
#include "export_guard.h"
#include "pelmordrv.h"
#include "unit_commands.h"

using namespace pelmor;

namespace {

using LineCommand = ResultCode (*)(DeviceSlot&, std::uint8_t line, std::uint8_t value);

// The direction and the output level share their checks: line and value are 0 or 1, tested
// before the unit's presence.
ResultCode setLine(std::int16_t id, std::uint8_t line, std::uint8_t value, LineCommand command) {
  DeviceSlot* slot = nullptr;
  ResultCode result = CheckLoadedAndId(id, slot);
  if (result != kSuccess) return result;
  if (line > 1 || value > 1) return kParameterError;
  if (slot->present.load() == 0) return kNoDevice;
  return command(*slot, line, value);
}

// Both line queries read the line status; each takes its own part of it.
ResultCode readLineStatus(std::int16_t id, const std::uint8_t* output, unit::LineStatus& status) {
  DeviceSlot* slot = nullptr;
  const ResultCode result = CheckLoadedAndId(id, slot);
  if (result != kSuccess) return result;
  if (output == nullptr) return kParameterError;
  if (slot->present.load() == 0) return kNoDevice;
  return unit::ReadLineStatus(*slot, status);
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
    return unit::Convert(*slot, channel, *code);
  });
}

PELMOR_API int16_t PELMOR_DIO_Dir(int16_t id, uint8_t line, uint8_t direction) {
  return guardExport([&] { return setLine(id, line, direction, &unit::SetLineDirection); });
}

PELMOR_API int16_t PELMOR_DIO_Out(int16_t id, uint8_t line, uint8_t level) {
  return guardExport([&] { return setLine(id, line, level, &unit::SetLineLevel); });
}

PELMOR_API int16_t PELMOR_DIO_In(int16_t id, uint8_t* levels) {
  return guardExport([&] {
    unit::LineStatus status;
    const ResultCode result = readLineStatus(id, levels, status);
    if (result == kSuccess) *levels = status.levels;
    return result;
  });
}

PELMOR_API int16_t PELMOR_DIO_Status(int16_t id, uint8_t* modes) {
  return guardExport([&] {
    unit::LineStatus status;
    const ResultCode result = readLineStatus(id, modes, status);
    if (result == kSuccess) {
      modes[0] = status.modes[0];
      modes[1] = status.modes[1];
    }
    return result;
  });
}

}  // extern "C"
