#include "recording_reader.h"

#include <hdf5.h>
#include <zip.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "hdf5_names.h"
#include "json_fields.h"
#include "sigrok_names.h"
#include "text_writers.h"

namespace pelmor::files {
namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw std::runtime_error(path + ": " + why);
}

std::string wholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse(path, std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void addSample(Recording& recording, std::int16_t ch1, std::int16_t ch2) {
  if (recording.description.ch1) recording.ch1.push_back(ch1);
  if (recording.description.ch2) recording.ch2.push_back(ch2);
}

std::int16_t parseCode(const std::string& path, std::int64_t line, const char* begin,
                       const char* end) {
  if (begin == end || end - begin > 4)
    refuse(path, "line " + std::to_string(line) + ": not a code");
  int code = 0;
  for (const char* c = begin; c != end; ++c) {
    if (*c < '0' || *c > '9') refuse(path, "line " + std::to_string(line) + ": not a code");
    code = code * 10 + (*c - '0');
  }
  if (code > kMaxCode) refuse(path, "line " + std::to_string(line) + ": code out of range");
  return static_cast<std::int16_t>(code);
}

Recording readDat(const std::string& path, const std::optional<RecordingDescription>& fallback) {
  Recording recording;
  std::ifstream sidecar(sidecarPath(path), std::ios::binary);
  if (sidecar) {
    recording.description = parseDescription(jsonToFields(wholeFile(sidecarPath(path))));
  } else if (fallback) {
    recording.description = *fallback;
  } else {
    refuse(path, "no " + sidecarPath(path) +
                     " beside it: give the recording's channels and period as options");
  }
  const std::string text = wholeFile(path);
  std::int64_t lineNumber = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    ++lineNumber;
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) refuse(path, "the last line is not complete");
    const std::size_t comma = text.find(',', at);
    if (comma == std::string::npos || comma > end) {
      refuse(path, "line " + std::to_string(lineNumber) + ": not CH1,CH2");
    }
    const std::int16_t ch1 = parseCode(path, lineNumber, text.data() + at, text.data() + comma);
    const std::int16_t ch2 =
        parseCode(path, lineNumber, text.data() + comma + 1, text.data() + end);
    addSample(recording, ch1, ch2);
    at = end + 1;
  }
  return recording;
}

Recording readCsv(const std::string& path) {
  std::map<std::string, std::string> fields;
  std::vector<std::string> lines;
  readCsvText(path, fields, lines);
  Recording recording;
  recording.description = parseDescription(fields);
  const int columns = recording.description.channelCount();
  std::int64_t number = 0;
  for (const std::string& row : lines) {
    ++number;
    std::istringstream cells(row);
    std::string cell;
    std::vector<double> volts;
    std::getline(cells, cell, ',');  // time or sample index
    while (std::getline(cells, cell, ',')) volts.push_back(std::stod(cell));
    if (static_cast<int>(volts.size()) != columns) {
      refuse(path, "row " + std::to_string(number) + ": not one value per recorded channel");
    }
    std::size_t v = 0;
    const std::int16_t ch1 = recording.description.ch1 ? voltsToCode(volts[v++]) : 0;
    const std::int16_t ch2 = recording.description.ch2 ? voltsToCode(volts[v]) : 0;
    addSample(recording, ch1, ch2);
  }
  return recording;
}

Recording readHdf5(const std::string& path) {
  std::map<std::string, std::string> fields;
  Handle fileHandle = openHdf5Recording(path, fields);
  const hid_t file = fileHandle.get();
  Recording recording;
  recording.description = parseDescription(fields);
  const hid_t codes = H5Dopen2(file, kCodesDataset, H5P_DEFAULT);
  if (codes < 0) refuse(path, "no dataset \"codes\"");
  const hid_t space = H5Dget_space(codes);
  hsize_t dims[2] = {0, 0};
  const bool shaped = H5Sget_simple_extent_ndims(space) == 2 &&
                      H5Sget_simple_extent_dims(space, dims, nullptr) == 2 &&
                      dims[1] == static_cast<hsize_t>(recording.description.channelCount());
  std::vector<std::uint16_t> rows(static_cast<std::size_t>(dims[0] * dims[1]));
  const bool read = shaped && (rows.empty() || H5Dread(codes, H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL,
                                                       H5P_DEFAULT, rows.data()) >= 0);
  H5Sclose(space);
  H5Dclose(codes);
  if (!read) refuse(path, "the dataset \"codes\" is not N rows of the recorded channels");
  const int columns = recording.description.channelCount();
  for (std::size_t row = 0; row < dims[0]; ++row) {
    const std::uint16_t* cells = rows.data() + row * static_cast<std::size_t>(columns);
    const auto ch1 = static_cast<std::int16_t>(recording.description.ch1 ? cells[0] : 0);
    const auto ch2 = static_cast<std::int16_t>(recording.description.ch2 ? cells[columns - 1] : 0);
    addSample(recording, ch1, ch2);
  }
  return recording;
}

Recording readSigrok(const std::string& path) {
  const ZipArchive archive = openSigrokSession(path);
  bool found = false;
  const std::string json = zipMember(archive.get(), kSigrokDescriptionMember, found);
  if (!found)
    refuse(path, std::string("no ") + kSigrokDescriptionMember + " in it: not written by pelmor");
  Recording recording;
  recording.description = parseDescription(jsonToFields(json));
  int analog = 0;
  for (int channel = 1; channel <= 2; ++channel) {
    const bool recorded = channel == 1 ? recording.description.ch1 : recording.description.ch2;
    if (!recorded) continue;
    ++analog;
    std::vector<std::int16_t>& codes = channel == 1 ? recording.ch1 : recording.ch2;
    for (int chunk = 1;; ++chunk) {
      const std::string data = zipMember(archive.get(), sigrokChunkName(analog, chunk), found);
      if (!found) break;
      for (std::size_t at = 0; at + 4 <= data.size(); at += 4) {
        float volts = 0;
        std::memcpy(&volts, data.data() + at, 4);
        codes.push_back(static_cast<std::int16_t>(voltsToCode(volts)));
      }
    }
  }
  if (recording.description.ch1 && recording.description.ch2 &&
      recording.ch1.size() != recording.ch2.size()) {
    refuse(path, "its channels hold different numbers of samples");
  }
  return recording;
}

herr_t collectAttribute(hid_t owner, const char* name, const H5A_info_t*, void* data) {
  auto& fields = *static_cast<std::map<std::string, std::string>*>(data);
  const hid_t attribute = H5Aopen(owner, name, H5P_DEFAULT);
  if (attribute < 0) return -1;
  const hid_t type = H5Aget_type(attribute);
  const H5T_class_t kind = H5Tget_class(type);
  herr_t status = 0;
  if (kind == H5T_INTEGER) {
    long long value = 0;
    status = H5Aread(attribute, H5T_NATIVE_LLONG, &value);
    fields[name] = std::to_string(value);
  } else if (kind == H5T_FLOAT) {
    double value = 0;
    status = H5Aread(attribute, H5T_NATIVE_DOUBLE, &value);
    fields[name] = fieldText(value);
  } else if (kind == H5T_STRING && H5Tis_variable_str(type) > 0) {
    char* value = nullptr;
    status = H5Aread(attribute, type, &value);
    if (status >= 0 && value != nullptr) {
      fields[name] = value;
      H5free_memory(value);
    }
  }
  H5Tclose(type);
  H5Aclose(attribute);
  return status < 0 ? -1 : 0;
}

}  // namespace

void readCsvText(const std::string& path, std::map<std::string, std::string>& fields,
                 std::vector<std::string>& lines) {
  std::ifstream in(path);
  if (!in) refuse(path, std::strerror(errno));
  bool header = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("# ")) {
      const std::size_t colon = line.find(": ");
      if (colon != std::string::npos) fields[line.substr(2, colon - 2)] = line.substr(colon + 2);
      continue;
    }
    if (!header) {
      header = true;  // the column names
      continue;
    }
    lines.push_back(line);
  }
}

ZipArchive openSigrokSession(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) refuse(path, "not a sigrok session (zip) that can be opened");
  return ZipArchive(archive, zip_close);
}

std::string zipMember(zip_t* archive, const std::string& name, bool& found) {
  found = false;
  zip_stat_t stat;
  if (zip_stat(archive, name.c_str(), 0, &stat) != 0) return {};
  zip_file_t* member = zip_fopen(archive, name.c_str(), 0);
  if (member == nullptr) return {};
  std::string data(static_cast<std::size_t>(stat.size), '\0');
  const zip_int64_t got = zip_fread(member, data.data(), stat.size);
  zip_fclose(member);
  if (got != static_cast<zip_int64_t>(stat.size)) return {};
  found = true;
  return data;
}

Handle openHdf5Recording(const std::string& path, std::map<std::string, std::string>& fields) {
  silenceHdf5Errors();
  Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!file.valid()) {
    refuse(path,
           "not an HDF5 file that can be opened (after a crash of its writer, run "
           "h5clear -s on it first)");
  }
  hsize_t index = 0;
  if (H5Aiterate2(file.get(), H5_INDEX_CRT_ORDER, H5_ITER_NATIVE, &index, collectAttribute,
                  &fields) < 0) {
    index = 0;
    fields.clear();
    if (H5Aiterate2(file.get(), H5_INDEX_NAME, H5_ITER_NATIVE, &index, collectAttribute, &fields) <
        0) {
      refuse(path, "cannot read the description");
    }
  }
  return file;
}

Recording readRecording(const std::string& path, RecordingFormat format,
                        const std::optional<RecordingDescription>& datDescription) {
  try {
    switch (format) {
      case RecordingFormat::Dat:
        return readDat(path, datDescription);
      case RecordingFormat::Csv:
        return readCsv(path);
      case RecordingFormat::Hdf5:
        return readHdf5(path);
      case RecordingFormat::Sigrok:
        return readSigrok(path);
    }
  } catch (const std::invalid_argument& bad) {
    refuse(path, bad.what());
  }
  refuse(path, "unknown format");
}

}  // namespace pelmor::files
