// What a recording file says about itself: the unit, the settings, the clock and why the
// recording ended. One list of fields, written by every format and read back by every reader.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pelmor::files {

// Codes are 12-bit over -2.5 ... +2.5 V: volts = (code + kCodeOffset) * kVoltsPerCode.
inline constexpr double kVoltsPerCode = 2.5 / 2048.0;
inline constexpr double kCodeOffset = -2048.0;
inline constexpr int kMaxCode = 4095;

double codeToVolts(std::uint16_t code);

// The trigger types' names in files and on pelmorctl's command line, by type (0 ... 9): soft,
// ext-rising, ext-falling, ext-edge, rising, falling, above, below, inside, outside.
inline constexpr const char* kTriggerTypeNames[] = {
    "soft",    "ext-rising", "ext-falling", "ext-edge", "rising",
    "falling", "above",      "below",       "inside",   "outside"};
// "unknown" for a type outside 0 ... 9.
std::string triggerTypeName(int type);
// The nearest code; values outside the range are held to 0 ... 4095.
std::uint16_t voltsToCode(double volts);

struct RecordingDescription {
  std::optional<std::int32_t> unitId;
  std::string unitIdentity;  // bus/port path and serial where known; may be empty
  bool ch1 = true;           // the recorded channels, CH1 before CH2 in every row
  bool ch2 = true;
  std::int64_t requestedPeriodNs = 0;  // 0: the unit's external clock
  double actualPeriodNs = 0;           // 0: unknown (external clock not measured)
  std::string triggerType = "soft";    // soft, ext-rising, ..., outside (pelmorctl's words)
  std::int32_t triggerChannel = 1;     // 1 or 2
  std::int32_t triggerLevelCode = 0;
  std::int32_t triggerHysteresisCode = 0;
  std::int64_t preTriggerSamples = 0;
  std::optional<std::int64_t> triggerSampleIndex;
  // Host times on CLOCK_MONOTONIC (ns) and as UTC text (ISO 8601), with the bound of their error.
  std::optional<std::int64_t> startMonotonicNs;
  std::string startUtc;
  std::optional<std::int64_t> triggerMonotonicNs;
  std::string triggerUtc;
  std::optional<std::int64_t> timeErrorBoundNs;
  std::string endCause;  // empty: not known (a writer that did not finish)
  std::optional<std::int64_t> sampleCount;
  std::string libraryVersion;
  std::string writtenBy;  // the program and its version

  int channelCount() const { return (ch1 ? 1 : 0) + (ch2 ? 1 : 0); }
  // "CH1", "CH2" or "CH1,CH2".
  std::string channelNames() const;
  bool externalClock() const { return requestedPeriodNs == 0; }
};

// A recording's settings as a client passes them to the library.
struct RecordingSettings {
  std::int16_t unitId = 0;
  std::uint8_t channelMode = 2;  // 0 CH1, 1 CH2, 2 both
  std::int32_t periodNs = 0;     // 0: the external clock
  double actualPeriodNs = 0;     // 0: not known
  int triggerType = 0;           // 0 ... 9
  int triggerChannel = 0;        // 0 CH1, 1 CH2
  std::int32_t levelCode = 0;
  std::int32_t hysteresisCode = 0;
  std::int32_t preTrigger = 0;
  std::string writtenBy;
};

// The description of a recording started with these settings, before anything is known of it.
RecordingDescription describeSettings(const RecordingSettings& settings);

using FieldValue = std::variant<std::int64_t, double, std::string>;

struct MetadataField {
  std::string key;
  FieldValue value;
};

// The description as typed fields, in a fixed order; fields that are not known are left out.
std::vector<MetadataField> describe(const RecordingDescription& description);

// Reads the fields back from their text forms (as CSV comments and JSON give them). Unknown
// keys are ignored; a known key whose value does not parse throws std::invalid_argument.
RecordingDescription parseDescription(const std::map<std::string, std::string>& fields);

// The text form of a value, as the CSV header and the sigrok metadata write it.
std::string fieldText(const FieldValue& value);

}  // namespace pelmor::files
