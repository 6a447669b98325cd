// The two text formats: .dat lines of codes (with an optional JSON sidecar) and CSV with the
// description as leading "# key: value" lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recording_writer.h"
#include "sidecar.h"

namespace pelmor::files {

// The text writers take their lines' codes as columns: a single recording's append() gives two
// (CH1, CH2), a group's CSV one per unit's channel.
class TextColumnsWriter : public RecordingWriter {
 public:
  // Appends `count` lines; `columns` holds one array of codes per column the writer was made
  // for (a null array is codes of 0).
  virtual bool appendColumns(const std::int16_t* const* columns, std::int64_t count) = 0;
  // finish(), with the fields known at the end given as they are (a group's) instead of from a
  // recording's description.
  virtual bool finishFields(const std::vector<MetadataField>& fields) = 0;
};

std::unique_ptr<RecordingWriter> createDatWriter(const std::string& path,
                                                 const RecordingDescription& description,
                                                 bool sidecar, std::string& error);
std::unique_ptr<RecordingWriter> createCsvWriter(const std::string& path,
                                                 const RecordingDescription& description,
                                                 std::string& error);

// A CSV of any columns (a group's): `leading` as "# key: value" lines, then the header ("time_s"
// when `periodNs` is above 0, else "sample", and "NAME_V" per column), one line per row, and at
// the end the fields that differ from the leading ones.
std::unique_ptr<TextColumnsWriter> createColumnsCsvWriter(const std::string& path,
                                                          const std::vector<MetadataField>& leading,
                                                          const std::vector<std::string>& columns,
                                                          double periodNs, std::string& error);

// A .dat or .csv writer on a descriptor it does not own (standard output, a pipe); null with
// `error` set for another format.
std::unique_ptr<RecordingWriter> createTextStreamWriter(RecordingFormat format, int fd,
                                                        const RecordingDescription& description,
                                                        std::string& error);

}  // namespace pelmor::files
