// The units as the server shares them between its clients: their attributes over the library's
// calls, the settings that the next recording uses, and which client owns each unit's recording
// (one at a time).
//
// Threads: any; every member takes the table's lock where it reads or changes shared state. The
// library's calls themselves are made outside the lock where they may wait on a unit.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "device_model.h"

namespace pelmor::iiod {

// What a drain of a recording found.
struct DrainResult {
  int pairs = 0;       // sample pairs written to the arrays
  int error = 0;       // 0, or the negative errno that ends the client's reads (nothing left)
  std::string reason;  // with an error: why the recording ended
};

class UnitTable {
 public:
  std::array<bool, kUnitCount> present() const;

  // 0 or a negative errno (-ENOENT for an unknown attribute, -EBUSY while recording, ...).
  int readDeviceAttribute(int unit, std::string_view name, std::string& value);
  int writeDeviceAttribute(int unit, std::string_view name, std::string_view value);
  int readChannelAttribute(int unit, int channel, std::string_view name, std::string& value);

  // Starts a recording of the channels in `mask` (bit 0 voltage0, bit 1 voltage1) for `owner`.
  // -EBUSY when another owner records on the unit.
  int startRecording(int unit, std::uint32_t mask, const void* owner, std::string_view who);
  // Stops the owner's recording (nothing when it owns none there) and notes why.
  void stopRecording(int unit, const void* owner, std::string_view reason);
  // Up to `capacity` pairs of the owner's recording into ch1/ch2.
  DrainResult drain(int unit, std::int16_t* ch1, std::int16_t* ch2, int capacity);
  // The sample period of the unit's recording in ns; 0 on the external clock.
  std::int64_t recordingPeriodNs(int unit) const;
  // Notes why a recording ended by itself (attribute end_reason and the log, once).
  void noteEnd(int unit, std::string_view reason);

 private:
  struct Settings {
    std::int32_t periodNs = 1'000'000;
    bool externalClock = false;
    std::uint8_t triggerType = 0;
    std::uint8_t triggerChannel = 0;
    std::int16_t triggerLevel = 2048;
    std::int16_t triggerHysteresis = 0;
    std::int32_t preTrigger = 0;
    double clockOutPeriodNs = 0;
    std::string endReason = "none";
    const void* owner = nullptr;
  };

  int readSetting(int unit, std::string_view name, std::string& value);

  mutable std::mutex mutex_;
  std::array<Settings, kUnitCount> units_{};
};

// A library result code as a negative errno (0 stays 0).
int errnoOfResult(int result);

}  // namespace pelmor::iiod
