// Reads a recording file of any of the four formats back: its description and every sample.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "recording_description.h"
#include "recording_format.h"

namespace pelmor::files {

struct Recording {
  RecordingDescription description;
  // The codes of each recorded channel, oldest first; empty for a channel not recorded.
  std::vector<std::int16_t> ch1;
  std::vector<std::int16_t> ch2;

  std::int64_t samples() const {
    return static_cast<std::int64_t>(description.ch1 ? ch1.size() : ch2.size());
  }
};

// Reads `path` as `format`. A .dat file has no description of its own: it comes from the
// sidecar beside it, else from `datDescription`, else the file is refused (its channels and
// period would be guesses). Throws std::runtime_error with the reason when the file cannot be
// read.
Recording readRecording(const std::string& path, RecordingFormat format,
                        const std::optional<RecordingDescription>& datDescription = std::nullopt);

// A CSV recording (a single unit's or a group's) as text: its "# key: value" fields and the
// lines after the column names. Throws std::runtime_error when it cannot be read.
void readCsvText(const std::string& path, std::map<std::string, std::string>& fields,
                 std::vector<std::string>& lines);

}  // namespace pelmor::files
