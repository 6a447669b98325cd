#include "record_options.h"

#include <array>
#include <string_view>

#include "arguments.h"
#include "pelmordrv.h"
#include "recording_description.h"
#include "sample_volts.h"

namespace pelmorctl {
namespace {

constexpr std::int32_t kMinPeriodOneChannel = 50000;
constexpr std::int32_t kMinPeriodTwoChannels = 100000;
constexpr std::int32_t kMaxPeriod = 1000000000;
constexpr double kMaxHysteresisMv = 50.0;  // 41 codes, the most the trigger accepts

std::uint8_t parseTrigger(std::string_view text) {
  for (std::size_t type = 0; type < std::size(pelmor::files::kTriggerTypeNames); ++type) {
    if (pelmor::files::kTriggerTypeNames[type] == text) return static_cast<std::uint8_t>(type);
  }
  throw UsageError("trigger '" + std::string(text) + "': unknown (see record --help)");
}

std::uint8_t parseChannels(std::string_view text) {
  if (text == "1") return PELMOR_CH1;
  if (text == "2") return PELMOR_CH2;
  if (text == "1,2" || text == "2,1") return PELMOR_CH1_CH2;
  throw UsageError("channels '" + std::string(text) + "': must be 1, 2 or 1,2");
}

FileFormat toFileFormat(pelmor::files::RecordingFormat format) {
  switch (format) {
    case pelmor::files::RecordingFormat::Csv:
      return FileFormat::Csv;
    case pelmor::files::RecordingFormat::Hdf5:
      return FileFormat::Hdf5;
    case pelmor::files::RecordingFormat::Sigrok:
      return FileFormat::Sigrok;
    case pelmor::files::RecordingFormat::Dat:
      break;
  }
  return FileFormat::Dat;
}

// By the name's extension; .dat for any other name, as before.
FileFormat formatFromName(std::string_view path) {
  const auto format = pelmor::files::formatFromPath(path);
  return format ? toFileFormat(*format) : FileFormat::Dat;
}

// Walks the arguments, handing out option values in both forms "--opt VALUE" and "--opt=VALUE".
class ArgumentCursor {
 public:
  explicit ArgumentCursor(const std::vector<std::string>& args) : args_(args) {}
  bool done() const { return next_ >= args_.size(); }
  // The next argument's option name (before any '='), and moves past it.
  std::string_view take() {
    current_ = args_[next_++];
    const auto equals = current_.find('=');
    hasInlineValue_ = current_.starts_with("--") && equals != std::string_view::npos;
    if (hasInlineValue_) {
      inlineValue_ = current_.substr(equals + 1);
      return current_.substr(0, equals);
    }
    return current_;
  }
  std::string_view value() {
    if (hasInlineValue_) return inlineValue_;
    if (done()) throw UsageError("option " + std::string(current_) + " needs a value");
    return args_[next_++];
  }
  void noValue() const {
    if (hasInlineValue_) throw UsageError("option takes no value: " + std::string(current_));
  }

 private:
  const std::vector<std::string>& args_;
  std::size_t next_ = 0;
  std::string_view current_;
  // A plain flag and view rather than an optional: g++ 12 at -O2 warns falsely on the latter.
  bool hasInlineValue_ = false;
  std::string_view inlineValue_;
};

}  // namespace

RecordOptions parseRecordOptions(const std::vector<std::string>& args) {
  RecordOptions options;
  std::optional<std::string_view> deviceId;
  std::optional<FileFormat> format;
  double levelVolts = 0.0;
  double hysteresisMv = 0.0;
  bool externalClock = false;
  bool periodGiven = false;
  ArgumentCursor cursor(args);
  while (!cursor.done()) {
    const std::string_view name = cursor.take();
    if (name == "-o" || name == "--output") {
      options.outputPath = std::string(cursor.value());
      if (options.outputPath.empty()) throw UsageError("empty output file name");
    } else if (name == "--format") {
      const std::string_view value = cursor.value();
      const auto named = pelmor::files::formatFromName(value);
      if (!named)
        throw UsageError("format '" + std::string(value) + "': must be dat, csv, h5 or sr");
      format = toFileFormat(*named);
    } else if (name == "--trigger") {
      options.triggerType = parseTrigger(cursor.value());
    } else if (name == "--trigger-channel") {
      options.triggerChannel =
          static_cast<std::uint8_t>(parseInteger(cursor.value(), 1, 2, "trigger channel") - 1);
    } else if (name == "--level") {
      levelVolts = parseNumber(cursor.value(), -2.5, 2.5, "level");
    } else if (name == "--hysteresis") {
      hysteresisMv = parseNumber(cursor.value(), 0.0, kMaxHysteresisMv, "hysteresis");
    } else if (name == "--pre-trigger") {
      options.preTrigger = static_cast<std::int32_t>(
          parseInteger(cursor.value(), 0, PELMOR_RING_SIZE / 2, "pre-trigger count"));
    } else if (name == "--channels") {
      options.channelMode = parseChannels(cursor.value());
    } else if (name == "--period") {
      options.periodNs = parsePeriodNs(cursor.value(), "period");
      periodGiven = true;
    } else if (name == "--external-clock") {
      cursor.noValue();
      externalClock = true;
    } else if (name == "--samples") {
      options.samplesAfterTrigger = parseInteger(cursor.value(), 1, 1'000'000'000'000, "samples");
    } else if (!name.starts_with("-") && !deviceId) {
      deviceId = name;
    } else {
      throw UsageError("unexpected argument '" + std::string(name) + "'");
    }
  }
  if (!deviceId) throw UsageError("record needs a device ID");
  options.deviceId = parseDeviceId(*deviceId);
  if (options.outputPath.empty()) throw UsageError("record needs --output FILE");
  options.format = format.value_or(formatFromName(options.outputPath));
  if (options.outputPath == kStandardOutputName && options.format != FileFormat::Dat &&
      options.format != FileFormat::Csv) {
    throw UsageError("standard output takes dat or csv only: h5 and sr files are written in place");
  }

  if (externalClock && periodGiven)
    throw UsageError("--period and --external-clock exclude each other");
  if (externalClock) {
    options.periodNs = 0;
  } else {
    const std::int32_t min =
        options.channelMode == PELMOR_CH1_CH2 ? kMinPeriodTwoChannels : kMinPeriodOneChannel;
    if (options.periodNs < min || options.periodNs > kMaxPeriod) {
      throw UsageError(options.channelMode == PELMOR_CH1_CH2
                           ? "period must be 100 us ... 1 s when recording two channels"
                           : "period must be 50 us ... 1 s");
    }
  }

  const bool distanceType = options.triggerType == PELMOR_TRIGGER_SIGNAL_INSIDE ||
                            options.triggerType == PELMOR_TRIGGER_SIGNAL_OUTSIDE;
  if (distanceType && levelVolts < 0) {
    throw UsageError("level for inside and outside is a distance from 0 V: 0 ... 2.5");
  }
  if (options.triggerType >= PELMOR_TRIGGER_SIGNAL_UP) {
    options.levelCode = distanceType ? distanceCode(levelVolts) : levelCode(levelVolts);
    options.hysteresisCode = hysteresisCode(hysteresisMv);
    // The trigger needs room for its hysteresis band below (rising) or above (falling) the level.
    if (options.triggerType == PELMOR_TRIGGER_SIGNAL_UP &&
        options.levelCode < options.hysteresisCode) {
      options.levelCode = options.hysteresisCode;
    }
    if (options.triggerType == PELMOR_TRIGGER_SIGNAL_DOWN &&
        options.levelCode + options.hysteresisCode > 4095) {
      options.levelCode = static_cast<std::int16_t>(4095 - options.hysteresisCode);
    }
  }
  return options;
}

std::string triggerName(std::uint8_t type) {
  return pelmor::files::triggerTypeName(type);
}

pelmor::files::RecordingFormat fileFormat(FileFormat format) {
  switch (format) {
    case FileFormat::Csv:
      return pelmor::files::RecordingFormat::Csv;
    case FileFormat::Hdf5:
      return pelmor::files::RecordingFormat::Hdf5;
    case FileFormat::Sigrok:
      return pelmor::files::RecordingFormat::Sigrok;
    case FileFormat::Dat:
      break;
  }
  return pelmor::files::RecordingFormat::Dat;
}

}  // namespace pelmorctl
