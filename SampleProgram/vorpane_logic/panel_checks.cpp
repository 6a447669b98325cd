#include "panel_checks.h"

#include <cmath>

#include "etc_func.h"
#include "field_exchange.h"
#include "recording_values.h"
#include "translatable.h"

namespace vorpane {
namespace {

// The sample clock's fastest period when both channels are recorded.
constexpr std::int32_t kBothChannelsMinNs = 100000;
constexpr std::uint8_t kBothChannels = 2;
// The highest level code the two symmetric signal types take: 0 V.
constexpr std::int16_t kSymmetricLevelMax = 2048;
constexpr std::int16_t kCodeMax = 4095;

// The texts of this file (the fields' labels are the panel's own).
constexpr const char* kBothChannelsNote = " (Ch1 + Ch2)";
constexpr const char* kSignalUpRule = QT_TRANSLATE_NOOP(
    "DevForm", "Signal Up: Trigger Level − Hysterisys は -2.5 V 以上にしてください。");
constexpr const char* kSignalDownRule = QT_TRANSLATE_NOOP(
    "DevForm", "Signal Down: Trigger Level + Hysterisys は 2.5 V 以下にしてください。");
// %1: the trigger type's name.
constexpr const char* kSymmetricRule =
    QT_TRANSLATE_NOOP("DevForm", "%1: Trigger Level は -2.5 … 0 V にしてください。");
constexpr const char* kTriggerChannelRule = QT_TRANSLATE_NOOP(
    "DevForm", "Trigger Ch. は記録するチャンネル (Ch. Select) から選んでください。");
constexpr const char* kSymmetricNames[] = {"Signal Inside", "Signal Outside"};

struct FieldRule {
  Control id;
  const char* label;
  bool integer;
  double low;
  double high;
  const char* unit;
};

constexpr FieldRule kRules[] = {
    {Control::ClockOutRequest, "Clock Output Request", true, kClockOutMinNs, kClockOutMaxNs, "ns"},
    {Control::TriggerLevel, "Trigger Level", false, -2.5, 2.5, "V"},
    {Control::Hysteresis, "Hysterisys", false, 0.0, 50.0, "mV"},
    {Control::PreTrigger, "Pre Trigger Len.", true, 0, kPreTriggerMax, ""},
    {Control::SampleClockRequest, "Sample Clock Request", true, kSampleClockMinNs,
     kSampleClockMaxNs, "ns"},
};

const FieldRule& rule(Control id) {
  for (const FieldRule& r : kRules) {
    if (r.id == id) return r;
  }
  return kRules[0];
}

double lowEnd(const FieldRule& r, std::uint8_t channelMode) {
  if (r.id == Control::SampleClockRequest && channelMode == kBothChannels) {
    return kBothChannelsMinNs;
  }
  return r.low;
}

std::string bound(const FieldRule& r, double value) {
  return r.integer ? EtcFunc().FormatThousands(static_cast<std::int32_t>(value))
                   : formatReal(value);
}

}  // namespace

bool isIntegerField(Control id) {
  return rule(id).integer;
}

FieldRead readNumberField(Control id, const std::string& text, std::uint8_t channelMode) {
  const FieldRule& r = rule(id);
  double value = 0.0;
  if (r.integer) {
    const auto read = parseWideInteger(text);
    if (!read) return {FieldVerdict::NotInteger, 0.0};
    value = static_cast<double>(*read);
  } else {
    const auto read = parseReal(text);
    if (!read) return {FieldVerdict::NotNumber, 0.0};
    value = *read;
  }
  const bool inRange = value >= lowEnd(r, channelMode) && value <= r.high;
  return {inRange ? FieldVerdict::Accepted : FieldVerdict::OutOfRange, value};
}

std::string rangeText(Control id, std::uint8_t channelMode) {
  const FieldRule& r = rule(id);
  std::string text = bound(r, lowEnd(r, channelMode)) + " … " + bound(r, r.high);
  if (*r.unit != '\0') text += std::string(" ") + r.unit;
  return text;
}

std::string fieldHint(Control id, std::uint8_t channelMode) {
  const FieldRule& r = rule(id);
  std::string label = r.label;
  if (id == Control::SampleClockRequest && channelMode == kBothChannels) {
    label += kBothChannelsNote;
  }
  return label + ": " + rangeText(id, channelMode);
}

std::optional<std::string> triggerRefusal(int triggerType, std::int16_t level,
                                          std::int16_t hysteresis, std::uint8_t channelMode,
                                          int triggerChannel) {
  // The library takes CH1 or CH2 as the trigger channel whatever the type.
  if (triggerChannel != 0 && triggerChannel != 1) return kTriggerChannelRule;
  if (!triggerTakesLevel(triggerType)) return std::nullopt;
  if (triggerType == 4 && level < hysteresis) return kSignalUpRule;
  if (triggerType == 5 && level + hysteresis > kCodeMax) return kSignalDownRule;
  if (triggerType >= 8 && level > kSymmetricLevelMax) {
    std::string text = translatedText("DevForm", kSymmetricRule);
    text.replace(text.find("%1"), 2, kSymmetricNames[triggerType - 8]);
    return text;
  }
  // A signal trigger examines a channel that is recorded.
  const bool recorded = channelMode == kBothChannels || triggerChannel == channelMode;
  if (!recorded) return kTriggerChannelRule;
  return std::nullopt;
}

}  // namespace vorpane
