// The JSON file beside a .dat that holds the recording's description (the .dat itself stays
// bare lines of codes).
#pragma once

#include <string>

#include "recording_description.h"

namespace pelmor::files {

// NAME.json beside `datPath` (NAME = the .dat's own name).
std::string sidecarPath(const std::string& datPath);
// Writes it through a temporary file, so that a reader never sees half of it. Empty on
// success, else why not.
std::string writeSidecar(const std::string& datPath, const RecordingDescription& description);

}  // namespace pelmor::files
