// The device library's 17 functions (and two optional extensions) as Vorpane calls them: a table of
// function pointers, so that the application binds the shared library at start and tests put fakes
// in its place.
#pragma once

#include <pelmordrv.h>

#include <cstdint>

namespace vorpane {

struct PelmorApi {
  void (*Load)();
  void (*Unload)();
  std::int16_t (*Chk)(std::int16_t id);
  std::int16_t (*Ad_Single)(std::int16_t id, std::uint8_t channel, std::uint16_t* code);
  std::int16_t (*DIO_Dir)(std::int16_t id, std::uint8_t line, std::uint8_t direction);
  std::int16_t (*DIO_Out)(std::int16_t id, std::uint8_t line, std::uint8_t level);
  std::int16_t (*DIO_In)(std::int16_t id, std::uint8_t* levels);
  std::int16_t (*DIO_Status)(std::int16_t id, std::uint8_t* modes);
  double (*IntClk)(std::int32_t periodNs);
  double (*ExtTimer)(std::int32_t periodNs);
  std::int16_t (*ExtTimer_Set)(std::int16_t id, std::int32_t periodNs);
  std::int16_t (*Trigger_Set)(std::int16_t id, std::uint8_t type, std::int16_t level,
                              std::int16_t hysteresis, std::int32_t preTriggerCount);
  std::int16_t (*Ad_Start)(std::int16_t id, std::uint8_t channelMode, std::uint8_t triggerChannel,
                           std::int32_t periodNs);
  std::int16_t (*Ad_Stop)(std::int16_t id);
  std::int16_t (*Get_Status)(std::int16_t id, std::uint8_t* state, std::int32_t* count);
  std::int16_t (*Get_Data)(std::int16_t id, std::int16_t* ch1, std::int16_t* ch2,
                           std::int32_t* count);
  std::int16_t (*SoftTrigger)(std::int16_t id);
  // The library's extension that tells why a recording ended; bound when the library has it,
  // null otherwise (the panel then tells the ends apart as far as the states show).
  std::int16_t (*Recording_Info)(std::int16_t id, PELMOR_RecordingInfo* info) = nullptr;
  // The extension that tells where a unit is plugged in; bound when the library has it, null
  // otherwise (the main window's list then shows the IDs alone).
  std::int16_t (*Unit_Identity)(std::int16_t id, PELMOR_UnitIdentity* identity) = nullptr;
};

// Entries per channel of one drain: the library's ring size, so one drain never delivers more.
inline constexpr std::int32_t kSampleArrayEntries = PELMOR_RING_SIZE;

}  // namespace vorpane
