// A recording of several units that sample on one clock: row n holds sample n of every unit,
// the units' channels side by side in columns named by unit and channel ("u0_ch1", "u0_ch2",
// "u1_ch1", ...). Written as CSV (volts, with the description of the group and of each unit as
// "# key: value" lines), HDF5 (codes N x columns, the descriptions as attributes), a sigrok
// session (one analog channel per column, the descriptions in its JSON member) or, as Vorpane's
// .dat holds one unit, one NAME.uID.dat with its NAME.uID.dat.json per unit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recording_description.h"
#include "recording_format.h"
#include "recording_writer.h"

namespace pelmor::files {

struct GroupDescription {
  std::vector<RecordingDescription> units;  // in column order; each with its unitId
  std::int32_t clockFrom = 0;               // the unit whose clock output paces the group
  std::string endCause;                     // empty: not known yet
  std::optional<std::int64_t> sampleCount;  // rows, known at the end

  // "u0_ch1,u0_ch2,u1_ch1,...": every unit's recorded channels, CH1 before CH2.
  std::vector<std::string> columns() const;
};

// One thread at a time. Every failure is kept and reported, never thrown.
class GroupWriter : public KeptError {
 public:
  virtual ~GroupWriter() = default;
  // Appends `count` rows; `columns` holds one array of codes per column, in columns() order.
  virtual bool append(const std::vector<const std::int16_t*>& columns, std::int64_t count) = 0;
  virtual bool flush() = 0;
  // Completes the file with what became known at the end and closes it.
  virtual bool finish(const GroupDescription& final) = 0;

  std::int64_t samples() const { return samples_; }

 protected:
  std::int64_t samples_ = 0;
};

// The files of a .dat group: NAME.uID.dat for each unit, NAME being `path` without ".dat".
std::vector<std::string> groupDatPaths(const std::string& path,
                                       const GroupDescription& description);
// The file or files a group is written to, for messages: `path`, or the first ... last .dat.
std::string groupFilesText(RecordingFormat format, const std::string& path,
                           const GroupDescription& description);

// Null with `error` set for a file that cannot be created.
std::unique_ptr<GroupWriter> createGroupWriter(RecordingFormat format, const std::string& path,
                                               const GroupDescription& description,
                                               std::string& error);

// A group recording read back: its description and the codes of every column, in columns()
// order, all of one length.
struct GroupFile {
  GroupDescription description;
  std::vector<std::vector<std::int16_t>> columns;

  std::int64_t rows() const {
    return columns.empty() ? 0 : static_cast<std::int64_t>(columns.front().size());
  }
};

// Reads `path` as a group recording: nullopt when the file holds one unit's recording (and
// always for a .dat, which holds one unit); throws std::runtime_error with the reason when it is
// a group's that cannot be read.
std::optional<GroupFile> readGroupRecording(const std::string& path, RecordingFormat format);

}  // namespace pelmor::files
