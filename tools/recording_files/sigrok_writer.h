// A sigrok session (.sr): a zip archive that sigrok-cli and PulseView open as analog channels
// in volts with their sample rate. The samples are kept in chunk files in a folder beside the
// target while the recording runs and packed into the archive by finish(): a session file is
// whole only once the recording has ended.
#pragma once

#include <memory>
#include <string>

#include "recording_writer.h"

namespace pelmor::files {

std::unique_ptr<RecordingWriter> createSigrokWriter(const std::string& path,
                                                    const RecordingDescription& description,
                                                    std::string& error);

}  // namespace pelmor::files
