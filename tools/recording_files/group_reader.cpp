// Reads a group recording back from the formats that hold one in one file (CSV, HDF5, sigrok
// session): its description and every column.
#include <hdf5.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "group_recording.h"
#include "hdf5_names.h"
#include "json_fields.h"
#include "recording_reader.h"
#include "sigrok_names.h"

namespace pelmor::files {
namespace {

using Fields = std::map<std::string, std::string>;

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw std::runtime_error(path + ": " + why);
}

// The group and each unit's description from the fields as the writers give them: the group's
// own, and each unit's under "u<ID>.".
GroupDescription groupFromFields(const std::string& path, const Fields& fields) {
  GroupDescription group;
  const auto field = [&](const std::string& key) -> const std::string& {
    const auto found = fields.find(key);
    if (found == fields.end()) refuse(path, "a group recording without " + key);
    return found->second;
  };
  group.clockFrom = std::stoi(field("group_clock_from"));
  std::stringstream ids(field("group_units"));
  for (std::string id; std::getline(ids, id, ',');) {
    const std::string prefix = "u" + std::to_string(std::stoi(id)) + ".";
    Fields own;
    for (const auto& [key, value] : fields) {
      if (key.starts_with(prefix)) own[key.substr(prefix.size())] = value;
    }
    RecordingDescription unit = parseDescription(own);
    if (!unit.unitId) unit.unitId = std::stoi(id);
    group.units.push_back(std::move(unit));
  }
  if (const auto cause = fields.find("end_cause"); cause != fields.end()) {
    group.endCause = cause->second;
  }
  if (const auto count = fields.find("sample_count"); count != fields.end()) {
    group.sampleCount = std::stoll(count->second);
  }
  std::string columns;
  for (const std::string& column : group.columns()) {
    columns += (columns.empty() ? "" : ",") + column;
  }
  if (columns != field("group_columns")) {
    refuse(path, "its columns (" + field("group_columns") + ") are not its units' channels (" +
                     columns + ")");
  }
  return group;
}

std::optional<GroupFile> readCsvGroup(const std::string& path) {
  Fields fields;
  std::vector<std::string> lines;
  readCsvText(path, fields, lines);
  if (!fields.contains("group_columns")) return std::nullopt;
  GroupFile group;
  group.description = groupFromFields(path, fields);
  const std::size_t width = group.description.columns().size();
  group.columns.assign(width, {});
  std::int64_t number = 0;
  for (const std::string& row : lines) {
    ++number;
    std::istringstream cells(row);
    std::string cell;
    std::getline(cells, cell, ',');  // time or sample index
    std::size_t c = 0;
    for (; std::getline(cells, cell, ','); ++c) {
      if (c >= width) break;
      group.columns[c].push_back(static_cast<std::int16_t>(voltsToCode(std::stod(cell))));
    }
    if (c != width) refuse(path, "row " + std::to_string(number) + ": not one value per column");
  }
  return group;
}

std::optional<GroupFile> readHdf5Group(const std::string& path) {
  Fields fields;
  Handle file = openHdf5Recording(path, fields);
  if (fields.count("group_columns") == 0) return std::nullopt;
  GroupFile group;
  group.description = groupFromFields(path, fields);
  const std::size_t width = group.description.columns().size();
  Handle codes(H5Dopen2(file.get(), kCodesDataset, H5P_DEFAULT), H5Dclose);
  if (!codes.valid()) refuse(path, "no dataset \"codes\"");
  Handle space(H5Dget_space(codes.get()), H5Sclose);
  hsize_t dims[2] = {0, 0};
  const bool shaped = space.valid() && H5Sget_simple_extent_ndims(space.get()) == 2 &&
                      H5Sget_simple_extent_dims(space.get(), dims, nullptr) == 2 &&
                      dims[1] == width;
  std::vector<std::uint16_t> rows(shaped ? static_cast<std::size_t>(dims[0] * dims[1]) : 0);
  if (!shaped || (!rows.empty() && H5Dread(codes.get(), H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL,
                                           H5P_DEFAULT, rows.data()) < 0)) {
    refuse(path, "the dataset \"codes\" is not N rows of the group's columns");
  }
  group.columns.assign(width, std::vector<std::int16_t>(dims[0]));
  for (std::size_t r = 0; r < dims[0]; ++r) {
    for (std::size_t c = 0; c < width; ++c) {
      group.columns[c][r] = static_cast<std::int16_t>(rows[r * width + c]);
    }
  }
  return group;
}

std::optional<GroupFile> readSigrokGroup(const std::string& path) {
  const ZipArchive archive = openSigrokSession(path);
  bool found = false;
  const std::string json = zipMember(archive.get(), kSigrokDescriptionMember, found);
  if (!found) return std::nullopt;  // the single reader says what is wrong with it
  const Fields fields = jsonToFields(json);
  if (!fields.contains("group_columns")) return std::nullopt;
  GroupFile group;
  group.description = groupFromFields(path, fields);
  const std::size_t width = group.description.columns().size();
  group.columns.assign(width, {});
  for (std::size_t c = 0; c < width; ++c) {
    for (int chunk = 1;; ++chunk) {
      const std::string data =
          zipMember(archive.get(), sigrokChunkName(static_cast<int>(c) + 1, chunk), found);
      if (!found) break;
      for (std::size_t at = 0; at + 4 <= data.size(); at += 4) {
        float volts = 0;
        std::memcpy(&volts, data.data() + at, 4);
        group.columns[c].push_back(static_cast<std::int16_t>(voltsToCode(volts)));
      }
    }
    if (group.columns[c].size() != group.columns[0].size()) {
      refuse(path, "its channels hold different numbers of samples");
    }
  }
  return group;
}

}  // namespace

std::optional<GroupFile> readGroupRecording(const std::string& path, RecordingFormat format) {
  try {
    switch (format) {
      case RecordingFormat::Csv:
        return readCsvGroup(path);
      case RecordingFormat::Hdf5:
        return readHdf5Group(path);
      case RecordingFormat::Sigrok:
        return readSigrokGroup(path);
      case RecordingFormat::Dat:
        return std::nullopt;  // one unit's file: a single recording
    }
  } catch (const std::invalid_argument& bad) {
    refuse(path, bad.what());
  } catch (const std::out_of_range& bad) {
    refuse(path, std::string("a value out of range: ") + bad.what());
  }
  return std::nullopt;
}

}  // namespace pelmor::files
