// `pelmorctl record ID,ID,... --shared-clock ID`: several units recording on one clock, the
// clock output on D1 of one of them wired to the external clock input of every unit of the
// group (its own included). Row n of the file holds sample n of every unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recording_format.h"

namespace pelmorctl {

struct GroupOptions {
  std::vector<std::int16_t> deviceIds;  // column order
  std::int16_t clockFrom = 0;           // one of deviceIds
  std::int32_t periodNs = 0;            // of the clock output
  std::uint8_t channelMode = 2;         // PELMOR_CH1, PELMOR_CH2 or PELMOR_CH1_CH2
  std::string outputPath;
  pelmor::files::RecordingFormat format = pelmor::files::RecordingFormat::Csv;
  std::optional<std::int64_t> samples;
  // PELMOR_TRIGGER_SOFT (every unit fires at its first sample) or one of the external types:
  // every unit fires on the sample its external trigger input marks.
  std::uint8_t triggerType = 0;
  std::int32_t preTrigger = 0;
  // The unit whose D0 drives the edge, once every unit holds its pre-trigger history; none:
  // the edge comes from outside.
  std::optional<std::int16_t> triggerFrom;
};

// True when the record command line asks for a group: several IDs, or --shared-clock.
bool isGroupRecord(const std::vector<std::string>& args);
// Throws UsageError for anything it cannot accept.
GroupOptions parseGroupOptions(const std::vector<std::string>& args);
int runGroupRecord(const std::vector<std::string>& args);

}  // namespace pelmorctl
