// How a unit looks to an IIO client: its device ID, name and label, its channels and the names
// of its attributes, and the context XML that lists the units present. Pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmor::iiod {

inline constexpr std::string_view kDeviceName = "pelmor-q8";
inline constexpr int kUnitCount = 16;

// Device attributes, in the order the XML lists them.
inline constexpr std::array<std::string_view, 23> kDeviceAttributes = {
    "sampling_frequency",
    "sampling_frequency_available",
    "clock_source",
    "clock_source_available",
    "trigger_type",
    "trigger_type_available",
    "trigger_channel",
    "trigger_level",
    "trigger_hysteresis",
    "trigger_pretrigger",
    "dio0_direction",
    "dio1_direction",
    "dio0_level",
    "dio1_level",
    "clock_out_period_ns",
    "recording_state",
    "end_reason",
    "unit_id",
    "label",
    "location",
    "serial_number",
    "bcd_device",
    "duplicate_id"};

inline constexpr std::array<std::string_view, 3> kChannelAttributes = {"raw", "scale", "offset"};

// voltage0 is CH1, voltage1 is CH2; their scan index is the same number.
inline constexpr std::array<std::string_view, 2> kChannels = {"voltage0", "voltage1"};

// 12-bit codes in 16-bit little-endian words, as IIO writes a scan element's format.
inline constexpr std::string_view kScanFormat = "le:u12/16>>0";

// (raw + offset) × scale is mV: code 2048 is 0 V, 2048 codes are 2.5 V.
inline constexpr std::string_view kScaleText = "1.220703125";
inline constexpr std::string_view kOffsetText = "-2048";

// What tells a unit from another beyond its ID, as the library read it when the unit was plugged
// in. A unit plugged in again has a new location, so it is asked anew at every read.
struct UnitIdentity {
  std::string location;  // "usb 1-2.4", "sim:<bus>/unit-<n>"
  std::string serial;    // "" where the unit's descriptor has none
  std::uint16_t bcdDevice = 0;
  bool duplicateId = false;  // another unit present reports the same ID
};

// The value of an identity attribute (location, serial_number, bcd_device, duplicate_id) in the
// form Linux's USB attributes use (bcdDevice as 4 hex digits); nullopt for any other name. A text
// the unit lacks reads "none": libiio's clients take an empty value for a failed read.
std::optional<std::string> identityAttribute(std::string_view name, const UnitIdentity& identity);
bool isIdentityAttribute(std::string_view name);

std::string deviceId(int unit);     // "iio:device3"
std::string deviceLabel(int unit);  // "pelmor-q8-3"

// The unit a client's device word names among the present ones: an ID, a label, or the name
// (the first present unit). nullopt when none matches.
std::optional<int> findUnit(std::string_view word, const std::array<bool, kUnitCount>& present);

// 0 for voltage0, 1 for voltage1; nullopt for any other channel or for an output channel.
std::optional<int> findChannel(std::string_view channel, bool output);

bool isDeviceAttribute(std::string_view name);
bool isChannelAttribute(std::string_view name);

// The context XML (with the document type libiio validates against) for the present units.
std::string contextXml(const std::array<bool, kUnitCount>& present, std::string_view serverVersion);

}  // namespace pelmor::iiod
