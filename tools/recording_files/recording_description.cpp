#include "recording_description.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <stdexcept>

namespace pelmor::files {
namespace {

constexpr const char* kFormatName = "pelmor-recording 1";

std::int64_t parseInteger(const std::string& key, const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) {
    throw std::invalid_argument("metadata field " + key + ": not an integer: " + text);
  }
  return value;
}

double parseReal(const std::string& key, const std::string& text) {
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || !std::isfinite(value)) {
    throw std::invalid_argument("metadata field " + key + ": not a number: " + text);
  }
  return value;
}

}  // namespace

double codeToVolts(std::uint16_t code) {
  return (static_cast<double>(code) + kCodeOffset) * kVoltsPerCode;
}

std::uint16_t voltsToCode(double volts) {
  const double code = std::nearbyint(volts / kVoltsPerCode - kCodeOffset);
  if (!(code >= 0)) return 0;  // NaN lands here too
  if (code > kMaxCode) return kMaxCode;
  return static_cast<std::uint16_t>(code);
}

std::string triggerTypeName(int type) {
  constexpr int kTypes = static_cast<int>(std::size(kTriggerTypeNames));
  return type >= 0 && type < kTypes ? kTriggerTypeNames[type] : "unknown";
}

RecordingDescription describeSettings(const RecordingSettings& s) {
  RecordingDescription d;
  d.unitId = s.unitId;
  d.ch1 = s.channelMode != 1;
  d.ch2 = s.channelMode != 0;
  d.requestedPeriodNs = s.periodNs;
  d.actualPeriodNs = s.actualPeriodNs;
  d.triggerType = triggerTypeName(s.triggerType);
  d.triggerChannel = s.triggerChannel + 1;
  d.triggerLevelCode = s.levelCode;
  d.triggerHysteresisCode = s.hysteresisCode;
  d.preTriggerSamples = s.preTrigger;
  d.writtenBy = s.writtenBy;
  return d;
}

std::string RecordingDescription::channelNames() const {
  if (ch1 && ch2) return "CH1,CH2";
  return ch2 ? "CH2" : "CH1";
}

std::vector<MetadataField> describe(const RecordingDescription& d) {
  std::vector<MetadataField> fields;
  const auto add = [&](const char* key, FieldValue value) {
    fields.push_back({key, std::move(value)});
  };
  const auto addText = [&](const char* key, const std::string& text) {
    if (!text.empty()) add(key, text);
  };
  const auto addInteger = [&](const char* key, const std::optional<std::int64_t>& value) {
    if (value) add(key, *value);
  };
  add("format", std::string(kFormatName));
  if (d.unitId) add("unit_id", std::int64_t{*d.unitId});
  addText("unit_identity", d.unitIdentity);
  add("channels", d.channelNames());
  add("clock_source", std::string(d.externalClock() ? "external" : "internal"));
  add("requested_period_ns", d.requestedPeriodNs);
  if (d.actualPeriodNs > 0) {
    add("actual_period_ns", d.actualPeriodNs);
    add("sample_rate_hz", 1e9 / d.actualPeriodNs);
  }
  add("trigger_type", d.triggerType);
  add("trigger_channel", std::int64_t{d.triggerChannel});
  add("trigger_level_code", std::int64_t{d.triggerLevelCode});
  add("trigger_hysteresis_code", std::int64_t{d.triggerHysteresisCode});
  add("pre_trigger_samples", d.preTriggerSamples);
  addInteger("trigger_sample_index", d.triggerSampleIndex);
  addInteger("start_time_monotonic_ns", d.startMonotonicNs);
  addText("start_time_utc", d.startUtc);
  addInteger("trigger_time_monotonic_ns", d.triggerMonotonicNs);
  addText("trigger_time_utc", d.triggerUtc);
  addInteger("time_error_bound_ns", d.timeErrorBoundNs);
  addText("end_cause", d.endCause);
  addInteger("sample_count", d.sampleCount);
  add("volts_scale", kVoltsPerCode);
  add("volts_offset_code", kCodeOffset);
  add("units", std::string("V"));
  addText("library_version", d.libraryVersion);
  addText("written_by", d.writtenBy);
  return fields;
}

RecordingDescription parseDescription(const std::map<std::string, std::string>& fields) {
  RecordingDescription d;
  const auto text = [&](const char* key) -> const std::string* {
    const auto found = fields.find(key);
    return found == fields.end() ? nullptr : &found->second;
  };
  const auto integer = [&](const char* key) -> std::optional<std::int64_t> {
    const std::string* value = text(key);
    if (value == nullptr) return std::nullopt;
    return parseInteger(key, *value);
  };
  if (const auto id = integer("unit_id")) d.unitId = static_cast<std::int32_t>(*id);
  if (const std::string* v = text("unit_identity")) d.unitIdentity = *v;
  if (const std::string* v = text("channels")) {
    if (*v == "CH1,CH2") {
      d.ch1 = d.ch2 = true;
    } else if (*v == "CH1" || *v == "CH2") {
      d.ch1 = *v == "CH1";
      d.ch2 = !d.ch1;
    } else {
      throw std::invalid_argument("metadata field channels: not CH1, CH2 or CH1,CH2: " + *v);
    }
  }
  if (const auto v = integer("requested_period_ns")) d.requestedPeriodNs = *v;
  if (const std::string* v = text("actual_period_ns"))
    d.actualPeriodNs = parseReal("actual_period_ns", *v);
  if (const std::string* v = text("trigger_type")) d.triggerType = *v;
  if (const auto v = integer("trigger_channel")) d.triggerChannel = static_cast<std::int32_t>(*v);
  if (const auto v = integer("trigger_level_code"))
    d.triggerLevelCode = static_cast<std::int32_t>(*v);
  if (const auto v = integer("trigger_hysteresis_code")) {
    d.triggerHysteresisCode = static_cast<std::int32_t>(*v);
  }
  if (const auto v = integer("pre_trigger_samples")) d.preTriggerSamples = *v;
  d.triggerSampleIndex = integer("trigger_sample_index");
  d.startMonotonicNs = integer("start_time_monotonic_ns");
  if (const std::string* v = text("start_time_utc")) d.startUtc = *v;
  d.triggerMonotonicNs = integer("trigger_time_monotonic_ns");
  if (const std::string* v = text("trigger_time_utc")) d.triggerUtc = *v;
  d.timeErrorBoundNs = integer("time_error_bound_ns");
  if (const std::string* v = text("end_cause")) d.endCause = *v;
  d.sampleCount = integer("sample_count");
  if (const std::string* v = text("library_version")) d.libraryVersion = *v;
  if (const std::string* v = text("written_by")) d.writtenBy = *v;
  return d;
}

std::string fieldText(const FieldValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
  if (const auto* real = std::get_if<double>(&value)) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", *real);
    return text;
  }
  return std::get<std::string>(value);
}

}  // namespace pelmor::files
