#include "record_options.h"

#include <array>
#include <string_view>

#include "arguments.h"
#include "option_cursor.h"
#include "pelmordrv.h"
#include "recording_description.h"
#include "sample_volts.h"

namespace pelmorctl {
namespace {

// The limits are in nanoseconds: 50 us, 100 us and 1 s. The usage and error texts repeat them in
// words.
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

using ArgumentCursor = pelmor::cli::OptionCursor<std::string>;

// The option's value, or a usage error naming the option.
std::string_view requiredValue(ArgumentCursor& cursor) {
  const auto value = cursor.value();
  if (!value) throw UsageError("option " + std::string(cursor.word()) + " needs a value");
  return *value;
}

void noValue(const ArgumentCursor& cursor) {
  if (cursor.hasInlineValue())
    throw UsageError("option takes no value: " + std::string(cursor.word()));
}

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
      options.outputPath = std::string(requiredValue(cursor));
      if (options.outputPath.empty()) throw UsageError("empty output file name");
    } else if (name == "--format") {
      const std::string_view value = requiredValue(cursor);
      const auto named = pelmor::files::formatFromName(value);
      if (!named)
        throw UsageError("format '" + std::string(value) + "': must be dat, csv, h5 or sr");
      format = toFileFormat(*named);
    } else if (name == "--trigger") {
      options.triggerType = parseTrigger(requiredValue(cursor));
    } else if (name == "--trigger-channel") {
      options.triggerChannel = static_cast<std::uint8_t>(
          parseInteger(requiredValue(cursor), 1, 2, "trigger channel") - 1);
    } else if (name == "--level") {
      levelVolts = parseNumber(requiredValue(cursor), -2.5, 2.5, "level");
    } else if (name == "--hysteresis") {
      hysteresisMv = parseNumber(requiredValue(cursor), 0.0, kMaxHysteresisMv, "hysteresis");
    } else if (name == "--pre-trigger") {
      options.preTrigger = static_cast<std::int32_t>(
          parseInteger(requiredValue(cursor), 0, PELMOR_RING_SIZE / 2, "pre-trigger count"));
    } else if (name == "--channels") {
      options.channelMode = parseChannels(requiredValue(cursor));
    } else if (name == "--period") {
      options.periodNs = parsePeriodNs(requiredValue(cursor), "period");
      periodGiven = true;
    } else if (name == "--external-clock") {
      noValue(cursor);
      externalClock = true;
    } else if (name == "--samples") {
      options.samplesAfterTrigger =
          parseInteger(requiredValue(cursor), 1, 1'000'000'000'000, "samples");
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
