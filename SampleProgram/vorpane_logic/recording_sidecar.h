// The description Vorpane keeps beside each recording's .dat (NAME.dat.json): the unit, the
// settings, and at the end how it ended and when its samples were taken. The .dat stays the
// bare "CH1,CH2" lines; pelmorctl convert and pelmor.load read the two together.
#pragma once

#include <cstdint>
#include <string>

#include "pelmor_api.h"
#include "recording_description.h"

namespace vorpane {

// The description of a recording the panel starts with these settings.
pelmor::files::RecordingDescription describeRecording(pelmor::files::RecordingSettings settings);

// The description at the end: `lines` samples, why it ended (from the library's recording info
// when the library has it, else "stopped by the client" for a Stop and nothing otherwise) and
// the library's times.
void completeDescription(pelmor::files::RecordingDescription& description, const PelmorApi& api,
                         std::int16_t deviceId, std::int64_t lines, bool stopped);

}  // namespace vorpane
