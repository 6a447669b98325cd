// What the panel accepts in its five number fields, and the rules of a start that the library
// would refuse and the panel can check before it asks for a file. Every refusal can name the
// field and what is allowed.
#pragma once

#include <pelmordrv.h>

#include <cstdint>
#include <optional>
#include <string>

#include "panel_view.h"

namespace vorpane {

enum class FieldVerdict { Accepted, NotInteger, NotNumber, OutOfRange };

// The number fields, in the order of the form.
inline constexpr Control kNumberFields[] = {Control::ClockOutRequest, Control::TriggerLevel,
                                            Control::Hysteresis, Control::PreTrigger,
                                            Control::SampleClockRequest};

// The library keeps at most half its ring as pre-trigger history.
inline constexpr std::int32_t kPreTriggerMax = PELMOR_RING_SIZE / 2;

bool isIntegerField(Control id);

// What a field's text reads as: its verdict, and the value unless it did not read at all.
struct FieldRead {
  FieldVerdict verdict;
  double value;
};
// The sample-clock request's lower end depends on the channels recorded (ChannelMode).
FieldRead readNumberField(Control id, const std::string& text, std::uint8_t channelMode);

// What the field allows: "-2.5 … 2.5 V", "1,000 … 500,000,000 ns", "0 … 1,048,576".
std::string rangeText(Control id, std::uint8_t channelMode);
// The line that names the field and what it allows: "Trigger Level: -2.5 … 2.5 V".
std::string fieldHint(Control id, std::uint8_t channelMode);

// The reason the library would refuse these trigger settings (codes, as passed to it), as a
// line naming the settings to change; empty when it accepts them.
std::optional<std::string> triggerRefusal(int triggerType, std::int16_t level,
                                          std::int16_t hysteresis, std::uint8_t channelMode,
                                          int triggerChannel);

}  // namespace vorpane
