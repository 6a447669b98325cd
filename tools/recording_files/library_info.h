// What the device library's recording info says, as fields of a recording's description: the
// end cause in words, the host times of the samples and their bound. Shared by the clients that
// write recordings (pelmorctl, Vorpane); each asks the library itself.
#pragma once

#include <cstdint>
#include <string>

#include "pelmordrv.h"
#include "recording_description.h"

namespace pelmor::files {

// Why the recording ended, in words: "stopped by the client", "unit removed", "the reply to
// poll (C) did not come in time", ...; empty when the info names no end.
std::string endCauseWords(const PELMOR_RecordingInfo& info);

// Fills the trigger index, the host times, their bound and (for the external clock) the
// measured period that the info holds; leaves the rest as it is.
void addTiming(const PELMOR_RecordingInfo& info, RecordingDescription& description);

// A time on CLOCK_REALTIME (ns since 1970) as ISO 8601 UTC with microseconds.
std::string utcText(std::int64_t realtimeNs);

}  // namespace pelmor::files
