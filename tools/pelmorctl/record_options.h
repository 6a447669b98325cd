// The settings of `pelmorctl record`, read from its command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recording_format.h"

namespace pelmorctl {

// The name that stands for standard output, as for other Unix tools.
inline constexpr std::string_view kStandardOutputName = "-";

enum class FileFormat { Dat, Csv, Hdf5, Sigrok };

struct RecordOptions {
  std::int16_t deviceId = 0;
  std::string outputPath;
  FileFormat format = FileFormat::Dat;
  std::uint8_t triggerType = 0;  // PELMOR_TRIGGER_*
  std::uint8_t triggerChannel = 0;
  std::int16_t levelCode = 0;       // as PELMOR_Trigger_Set takes it
  std::int16_t hysteresisCode = 0;  // as PELMOR_Trigger_Set takes it
  std::int32_t preTrigger = 0;
  std::uint8_t channelMode = 2;     // PELMOR_CH1, PELMOR_CH2 or PELMOR_CH1_CH2
  std::int32_t periodNs = 1000000;  // 0 = the unit's external clock
  std::optional<std::int64_t> samplesAfterTrigger;
};

// Throws UsageError for anything it cannot accept, ranges included, so that the library is
// never asked for what it would refuse with a parameter error.
RecordOptions parseRecordOptions(const std::vector<std::string>& args);

// The trigger's name on the command line: soft, ext-rising, ..., outside.
std::string triggerName(std::uint8_t type);

// The recording-file format that `format` is written in.
pelmor::files::RecordingFormat fileFormat(FileFormat format);

}  // namespace pelmorctl
