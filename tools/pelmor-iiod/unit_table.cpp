#include "unit_table.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_parser.h"
#include "pelmordrv.h"
#include "server_log.h"

namespace pelmor::iiod {
namespace {

constexpr std::array<std::string_view, 10> kTriggerNames = {
    "soft",           "ext_rising",   "ext_falling",  "ext_either",    "signal_rising",
    "signal_falling", "signal_above", "signal_below", "signal_inside", "signal_outside"};

constexpr std::array<std::string_view, 7> kStateNames = {
    "idle", "armed", "triggered", "full", "broken", "order_error", "ended"};

std::string trimmed(std::string_view value) {
  const auto blank = [](char c) {
    return c == '\0' || c == '\n' || c == '\r' || c == ' ' || c == '\t';
  };
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  return std::string(value);
}

std::string formatNumber(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string out(text);
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

bool parseSigned(std::string_view text, std::int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  if (!parseDecimal(text, magnitude) || magnitude > (1ULL << 40)) return false;
  value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

bool parseInRange(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& value) {
  return parseSigned(text, value) && value >= low && value <= high;
}

int lineOf(std::string_view name) {
  return name.substr(0, 4) == "dio1" ? 1 : 0;
}

}  // namespace

int errnoOfResult(int result) {
  switch (result) {
    case PELMOR_RESULT_SUCCESS:
      return 0;
    case PELMOR_RESULT_NO_DEVICE:
      return -ENODEV;
    case PELMOR_RESULT_PARAMETER:
      return -EINVAL;
    case PELMOR_RESULT_BUSY:
      return -EBUSY;
    case PELMOR_RESULT_INTERNAL:
      return -ENOMEM;
    default:
      return -EIO;
  }
}

std::array<bool, kUnitCount> UnitTable::present() const {
  std::array<bool, kUnitCount> out{};
  for (int unit = 0; unit < kUnitCount; ++unit)
    out[unit] = PELMOR_Chk(static_cast<std::int16_t>(unit)) == PELMOR_RESULT_SUCCESS;
  return out;
}

int UnitTable::readSetting(int unit, std::string_view name, std::string& value) {
  const std::lock_guard lock(mutex_);
  const Settings& s = units_[unit];
  if (name == "sampling_frequency") {
    const double period = PELMOR_IntClk(s.periodNs);
    value = period > 0 ? formatNumber(1e9 / period) : "0";
  } else if (name == "sampling_frequency_available") {
    value = "[1 1 20000]";
  } else if (name == "clock_source") {
    value = s.externalClock ? "external" : "internal";
  } else if (name == "clock_source_available") {
    value = "internal external";
  } else if (name == "trigger_type") {
    value = std::string(kTriggerNames[s.triggerType]);
  } else if (name == "trigger_type_available") {
    value.clear();
    for (std::string_view t : kTriggerNames) value += (value.empty() ? "" : " ") + std::string(t);
  } else if (name == "trigger_channel") {
    value = std::string(kChannels[s.triggerChannel]);
  } else if (name == "trigger_level") {
    value = std::to_string(s.triggerLevel);
  } else if (name == "trigger_hysteresis") {
    value = std::to_string(s.triggerHysteresis);
  } else if (name == "trigger_pretrigger") {
    value = std::to_string(s.preTrigger);
  } else if (name == "end_reason") {
    value = s.endReason;
  } else if (name == "unit_id") {
    value = std::to_string(unit);
  } else if (name == "label") {
    value = deviceLabel(unit);
  } else {
    return 1;  // not a setting
  }
  return 0;
}

int UnitTable::readDeviceAttribute(int unit, std::string_view name, std::string& value) {
  if (!isDeviceAttribute(name)) return -ENOENT;
  const auto id = static_cast<std::int16_t>(unit);
  if (const int r = readSetting(unit, name, value); r <= 0) return r;
  if (name == "dio0_direction" || name == "dio1_direction" || name == "dio0_level" ||
      name == "dio1_level" || name == "clock_out_period_ns") {
    std::uint8_t modes[2] = {};
    if (const int r = PELMOR_DIO_Status(id, modes); r != 0) return errnoOfResult(r);
    if (name == "clock_out_period_ns") {
      const std::lock_guard lock(mutex_);
      value = modes[1] == 3 ? formatNumber(units_[unit].clockOutPeriodNs) : "0";
      return 0;
    }
    const int line = lineOf(name);
    const std::uint8_t mode = modes[line];
    if (name.ends_with("direction")) {
      value = mode == 0 ? "in" : mode == 3 ? "clock" : "out";
      return 0;
    }
    if (mode == 1 || mode == 2) {
      value = mode == 2 ? "1" : "0";
      return 0;
    }
    std::uint8_t levels = 0;
    if (const int r = PELMOR_DIO_In(id, &levels); r != 0) return errnoOfResult(r);
    value = (levels >> line & 1) ? "1" : "0";
    return 0;
  }
  if (isIdentityAttribute(name)) {
    PELMOR_UnitIdentity identity{};
    identity.size = sizeof identity;
    if (const int r = PELMOR_Unit_Identity(id, &identity); r != 0) return errnoOfResult(r);
    const UnitIdentity fields{
        std::string(identity.location, strnlen(identity.location, sizeof identity.location)),
        std::string(identity.serial, strnlen(identity.serial, sizeof identity.serial)),
        identity.bcd_device, identity.duplicate_id != 0};
    value = *identityAttribute(name, fields);
    return 0;
  }
  if (name == "recording_state") {
    std::uint8_t state = 0;
    std::int32_t count = 0;
    if (const int r = PELMOR_Get_Status(id, &state, &count); r != 0) return errnoOfResult(r);
    value = state < kStateNames.size() ? std::string(kStateNames[state]) : std::to_string(state);
    return 0;
  }
  return -ENOENT;
}

int UnitTable::writeDeviceAttribute(int unit, std::string_view name, std::string_view raw) {
  if (!isDeviceAttribute(name)) return -ENOENT;
  const std::string value = trimmed(raw);
  const auto id = static_cast<std::int16_t>(unit);
  std::int64_t number = 0;
  if (name == "sampling_frequency") {
    char* end = nullptr;
    const double hz = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !std::isfinite(hz) || hz <= 0) return -EINVAL;
    const double period = std::round(1e9 / hz);
    if (period < 50'000 || period > 1e9) return -EINVAL;
    const std::lock_guard lock(mutex_);
    units_[unit].periodNs = static_cast<std::int32_t>(period);
    return 0;
  }
  if (name == "clock_source") {
    if (value != "internal" && value != "external") return -EINVAL;
    const std::lock_guard lock(mutex_);
    units_[unit].externalClock = value == "external";
    return 0;
  }
  if (name == "trigger_type") {
    const auto it = std::find(kTriggerNames.begin(), kTriggerNames.end(), value);
    if (it == kTriggerNames.end()) return -EINVAL;
    const std::lock_guard lock(mutex_);
    units_[unit].triggerType = static_cast<std::uint8_t>(it - kTriggerNames.begin());
    return 0;
  }
  if (name == "trigger_channel") {
    const auto channel = findChannel(value, false);
    if (!channel && value != "0" && value != "1") return -EINVAL;
    const std::lock_guard lock(mutex_);
    units_[unit].triggerChannel = static_cast<std::uint8_t>(channel ? *channel : value == "1");
    return 0;
  }
  if (name == "trigger_level" || name == "trigger_hysteresis") {
    if (!parseInRange(value, 0, 4095, number)) return -EINVAL;
    const std::lock_guard lock(mutex_);
    (name == "trigger_level" ? units_[unit].triggerLevel : units_[unit].triggerHysteresis) =
        static_cast<std::int16_t>(number);
    return 0;
  }
  if (name == "trigger_pretrigger") {
    if (!parseInRange(value, 0, 1'048'576, number)) return -EINVAL;
    const std::lock_guard lock(mutex_);
    units_[unit].preTrigger = static_cast<std::int32_t>(number);
    return 0;
  }
  if (name == "dio0_direction" || name == "dio1_direction") {
    if (value != "in" && value != "out") return -EINVAL;
    return errnoOfResult(
        PELMOR_DIO_Dir(id, static_cast<std::uint8_t>(lineOf(name)), value == "out" ? 1 : 0));
  }
  if (name == "dio0_level" || name == "dio1_level") {
    if (value != "0" && value != "1") return -EINVAL;
    return errnoOfResult(
        PELMOR_DIO_Out(id, static_cast<std::uint8_t>(lineOf(name)), value == "1" ? 1 : 0));
  }
  if (name == "clock_out_period_ns") {
    if (!parseInRange(value, 0, 500'000'000, number)) return -EINVAL;
    if (number == 0) return errnoOfResult(PELMOR_DIO_Dir(id, 1, 0));
    const double actual = PELMOR_ExtTimer(static_cast<std::int32_t>(number));
    if (actual <= 0) return -EINVAL;
    if (const int r = PELMOR_ExtTimer_Set(id, static_cast<std::int32_t>(number)); r != 0)
      return errnoOfResult(r);
    const std::lock_guard lock(mutex_);
    units_[unit].clockOutPeriodNs = actual;
    return 0;
  }
  return -EACCES;  // read-only
}

int UnitTable::readChannelAttribute(int unit, int channel, std::string_view name,
                                    std::string& value) {
  if (name == "scale") {
    value = std::string(kScaleText);
    return 0;
  }
  if (name == "offset") {
    value = std::string(kOffsetText);
    return 0;
  }
  if (name == "raw") {
    std::uint16_t code = 0;
    const int r = PELMOR_Ad_Single(static_cast<std::int16_t>(unit),
                                   static_cast<std::uint8_t>(channel), &code);
    if (r != 0) return errnoOfResult(r);
    value = std::to_string(code);
    return 0;
  }
  return -ENOENT;
}

int UnitTable::startRecording(int unit, std::uint32_t mask, const void* owner,
                              std::string_view who) {
  if ((mask & 3) == 0 || (mask & ~3U) != 0) return -EINVAL;
  Settings s;
  {
    const std::lock_guard lock(mutex_);
    if (units_[unit].owner != nullptr) return -EBUSY;
    units_[unit].owner = owner;
    s = units_[unit];
  }
  const auto id = static_cast<std::int16_t>(unit);
  const std::uint8_t mode = mask == 3 ? PELMOR_CH1_CH2 : mask == 1 ? PELMOR_CH1 : PELMOR_CH2;
  int r = PELMOR_Trigger_Set(id, s.triggerType, s.triggerLevel, s.triggerHysteresis, s.preTrigger);
  if (r == 0) r = PELMOR_Ad_Start(id, mode, s.triggerChannel, s.externalClock ? 0 : s.periodNs);
  if (r == 0 && s.triggerType == PELMOR_TRIGGER_SOFT) r = PELMOR_SoftTrigger(id);
  if (r != 0) {
    PELMOR_Ad_Stop(id);
    const std::lock_guard lock(mutex_);
    units_[unit].owner = nullptr;
    logLine(deviceLabel(unit) + ": recording for " + std::string(who) +
            " refused by the library (result " + std::to_string(r) + ")");
    return errnoOfResult(r);
  }
  {
    const std::lock_guard lock(mutex_);
    units_[unit].endReason = "recording";
  }
  logLine(deviceLabel(unit) + ": recording for " + std::string(who) + " (channels " +
          (mask == 3   ? "voltage0 voltage1"
           : mask == 1 ? "voltage0"
                       : "voltage1") +
          ", " +
          (s.externalClock ? std::string("external clock")
                           : std::to_string(s.periodNs) + " ns period") +
          ", trigger " + std::string(kTriggerNames[s.triggerType]) + ")");
  return 0;
}

void UnitTable::stopRecording(int unit, const void* owner, std::string_view reason) {
  {
    const std::lock_guard lock(mutex_);
    if (units_[unit].owner != owner) return;
  }
  const int r = PELMOR_Ad_Stop(static_cast<std::int16_t>(unit));
  const std::lock_guard lock(mutex_);
  units_[unit].owner = nullptr;
  if (units_[unit].endReason == "recording") units_[unit].endReason = std::string(reason);
  logLine(deviceLabel(unit) + ": recording stopped: " + std::string(reason) +
          (r != 0 ? " (stop answered " + std::to_string(r) + ")" : ""));
}

std::int64_t UnitTable::recordingPeriodNs(int unit) const {
  const std::lock_guard lock(mutex_);
  return units_[unit].externalClock ? 0 : units_[unit].periodNs;
}

void UnitTable::noteEnd(int unit, std::string_view reason) {
  {
    const std::lock_guard lock(mutex_);
    if (units_[unit].endReason != "recording") return;
    units_[unit].endReason = std::string(reason);
  }
  logLine(deviceLabel(unit) + ": recording ended by itself: " + std::string(reason));
}

DrainResult UnitTable::drain(int unit, std::int16_t* ch1, std::int16_t* ch2, int capacity) {
  DrainResult out;
  const auto id = static_cast<std::int16_t>(unit);
  std::uint8_t state = 0;
  std::int32_t count = 0;
  if (const int r = PELMOR_Get_Status(id, &state, &count); r != 0) {
    out.error = errnoOfResult(r);
    out.reason = "status refused (result " + std::to_string(r) + ")";
    return out;
  }
  if (count > 0) {
    std::int32_t n = std::min(count, capacity);
    if (const int r = PELMOR_Get_Data(id, ch1, ch2, &n); r != 0) {
      out.error = errnoOfResult(r);
      out.reason = "data refused (result " + std::to_string(r) + ")";
      return out;
    }
    out.pairs = n;
    return out;
  }
  const bool gone = PELMOR_Chk(id) != PELMOR_RESULT_SUCCESS;
  switch (state) {
    case PELMOR_STATE_ARMED:
    case PELMOR_STATE_TRIGGERED:
      return out;
    case PELMOR_STATE_FULL:
      out.error = -ENOBUFS;
      out.reason = "ring full: samples were not read fast enough";
      break;
    case PELMOR_STATE_ORDER_ERROR:
      out.error = -EIO;
      out.reason = "samples out of order";
      break;
    case PELMOR_STATE_BROKEN:
      out.error = gone ? -ENODEV : -EIO;
      out.reason = gone ? "unit gone" : "USB error or overrun";
      break;
    case PELMOR_STATE_ENDED:
      out.error = gone ? -ENODEV : -EIO;
      out.reason = gone ? "unit gone" : "ended at the unit (FIFO overrun or USB error)";
      break;
    default:
      out.error = gone ? -ENODEV : -EPIPE;
      out.reason = gone ? "unit gone" : "recording stopped";
      break;
  }
  return out;
}

}  // namespace pelmor::iiod
