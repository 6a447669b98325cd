// The two text formats: .dat lines of codes (with an optional JSON sidecar) and CSV with the
// description as leading "# key: value" lines.
#pragma once

#include <memory>
#include <string>

#include "recording_writer.h"
#include "sidecar.h"

namespace pelmor::files {

std::unique_ptr<RecordingWriter> createDatWriter(const std::string& path,
                                                 const RecordingDescription& description,
                                                 bool sidecar, std::string& error);
std::unique_ptr<RecordingWriter> createCsvWriter(const std::string& path,
                                                 const RecordingDescription& description,
                                                 std::string& error);

// A .dat or .csv writer on a descriptor it does not own (standard output, a pipe); null with
// `error` set for another format.
std::unique_ptr<RecordingWriter> createTextStreamWriter(RecordingFormat format, int fd,
                                                        const RecordingDescription& description,
                                                        std::string& error);

}  // namespace pelmor::files
