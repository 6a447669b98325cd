// What the library knows of a recording that has ended: why it ended, in words, and when its
// samples were taken, as fields of the file's description.
#pragma once

#include <cstdint>
#include <string>

#include "recording_description.h"

namespace pelmorctl {

// Why the unit's latest recording ended, as the library saw it: "stopped by the client",
// "unit removed", "a reply to poll (C) did not come in time", ... Empty when the library does
// not say (it has no record of an end).
std::string libraryEndCause(std::int16_t id);

// Fills the description's trigger index, host times, their bound and (for the external clock)
// the measured period from the library; leaves what it does not know as it is.
void addLibraryTiming(std::int16_t id, pelmor::files::RecordingDescription& description);

}  // namespace pelmorctl
