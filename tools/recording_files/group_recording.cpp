#include "group_recording.h"

#include <hdf5.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "hdf5_names.h"

namespace pelmor::files {
namespace {

std::string unitPrefix(const RecordingDescription& unit) {
  return "u" + std::to_string(unit.unitId.value_or(0));
}

// The group's own fields, then each unit's description under its prefix ("u0.unit_id").
std::vector<MetadataField> groupFields(const GroupDescription& group) {
  std::vector<MetadataField> fields;
  std::string units;
  for (const RecordingDescription& unit : group.units) {
    units += (units.empty() ? "" : ",") + std::to_string(unit.unitId.value_or(0));
  }
  fields.push_back({"group_units", units});
  fields.push_back({"group_clock_from", std::int64_t{group.clockFrom}});
  std::string columns;
  for (const std::string& column : group.columns())
    columns += (columns.empty() ? "" : ",") + column;
  fields.push_back({"group_columns", columns});
  if (!group.endCause.empty()) fields.push_back({"end_cause", group.endCause});
  if (group.sampleCount) fields.push_back({"sample_count", *group.sampleCount});
  for (const RecordingDescription& unit : group.units) {
    for (MetadataField field : describe(unit)) {
      field.key = unitPrefix(unit) + "." + field.key;
      fields.push_back(std::move(field));
    }
  }
  return fields;
}

class CsvGroupWriter final : public GroupWriter {
 public:
  bool open(const std::string& path, const GroupDescription& description) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) return fail(std::strerror(errno));
    periodNs_ = description.units.empty() ? 0.0 : description.units.front().actualPeriodNs;
    std::string header;
    for (const MetadataField& field : groupFields(description)) {
      header += "# " + field.key + ": " + fieldText(field.value) + "\n";
    }
    header += periodNs_ > 0 ? "time_s" : "sample";
    for (const std::string& column : description.columns()) header += "," + column + "_V";
    header += "\n";
    return write(header);
  }
  ~CsvGroupWriter() override {
    if (file_ != nullptr) std::fclose(file_);
  }

  bool append(const std::vector<const std::int16_t*>& columns, std::int64_t count) override {
    if (failed()) return false;
    std::string text;
    char number[32];
    for (std::int64_t i = 0; i < count; ++i, ++samples_) {
      if (periodNs_ > 0) {
        std::snprintf(number, sizeof number, "%.9f",
                      static_cast<double>(samples_) * periodNs_ * 1e-9);
      } else {
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(samples_));
      }
      text += number;
      for (const std::int16_t* column : columns) {
        std::snprintf(number, sizeof number, ",%.4f",
                      codeToVolts(static_cast<std::uint16_t>(column[i] & 0x0FFF)));
        text += number;
      }
      text += '\n';
    }
    return write(text);
  }

  bool flush() override {
    if (failed()) return false;
    if (std::fflush(file_) != 0) return fail(std::strerror(errno));
    return true;
  }

  bool finish(const GroupDescription& final) override {
    if (file_ == nullptr) return !failed();
    std::string trailer;
    if (!final.endCause.empty()) trailer += "# end_cause: " + final.endCause + "\n";
    trailer += "# sample_count: " + std::to_string(samples_) + "\n";
    if (!failed()) write(trailer);
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) fail(std::strerror(errno));
    return !failed();
  }

 private:
  bool write(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
      return fail(std::strerror(errno));
    }
    return true;
  }

  std::FILE* file_ = nullptr;
  double periodNs_ = 0.0;
};

class Hdf5GroupWriter final : public GroupWriter {
 public:
  bool open(const std::string& path, const GroupDescription& description) {
    silenceHdf5Errors();
    columns_ = description.columns().size();
    file_ = Handle(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    if (!file_.valid()) return fail("HDF5: cannot create the file");
    const hsize_t dims[2] = {0, columns_};
    const hsize_t maxDims[2] = {H5S_UNLIMITED, columns_};
    Handle space(H5Screate_simple(2, dims, maxDims), H5Sclose);
    Handle creation(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    const hsize_t chunk[2] = {16384, columns_};
    if (!space.valid() || !creation.valid() || H5Pset_chunk(creation.get(), 2, chunk) < 0) {
      return fail("HDF5: cannot set up the dataset");
    }
    codes_ = Handle(H5Dcreate2(file_.get(), kCodesDataset, H5T_STD_U16LE, space.get(), H5P_DEFAULT,
                               creation.get(), H5P_DEFAULT),
                    H5Dclose);
    if (!codes_.valid()) return fail("HDF5: cannot create the dataset");
    std::string columns;
    for (const std::string& column : description.columns()) {
      columns += (columns.empty() ? "" : ",") + column;
    }
    bool described = writeAttribute(codes_.get(), "scale", kVoltsPerCode) &&
                     writeAttribute(codes_.get(), "offset", kCodeOffset) &&
                     writeAttribute(codes_.get(), "units", std::string("V")) &&
                     writeAttribute(codes_.get(), "columns", columns);
    for (const MetadataField& field : groupFields(description)) {
      described = described && writeAttribute(file_.get(), field.key, field.value);
    }
    if (!described) return fail("HDF5: cannot write the attributes");
    return true;
  }

  bool append(const std::vector<const std::int16_t*>& columns, std::int64_t count) override {
    if (failed()) return false;
    if (count <= 0) return true;
    rows_.resize(static_cast<std::size_t>(count) * columns_);
    std::uint16_t* out = rows_.data();
    for (std::int64_t i = 0; i < count; ++i) {
      for (const std::int16_t* column : columns) *out++ = static_cast<std::uint16_t>(column[i]);
    }
    const hsize_t start[2] = {static_cast<hsize_t>(samples_), 0};
    const hsize_t extent[2] = {static_cast<hsize_t>(samples_ + count), columns_};
    const hsize_t block[2] = {static_cast<hsize_t>(count), columns_};
    if (H5Dset_extent(codes_.get(), extent) < 0) return fail("HDF5: cannot extend the dataset");
    Handle fileSpace(H5Dget_space(codes_.get()), H5Sclose);
    Handle memorySpace(H5Screate_simple(2, block, nullptr), H5Sclose);
    if (!fileSpace.valid() || !memorySpace.valid() ||
        H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, block, nullptr) < 0 ||
        H5Dwrite(codes_.get(), H5T_NATIVE_UINT16, memorySpace.get(), fileSpace.get(), H5P_DEFAULT,
                 rows_.data()) < 0) {
      return fail("HDF5: cannot write the samples");
    }
    samples_ += count;
    return true;
  }

  bool flush() override {
    if (failed()) return false;
    if (H5Fflush(file_.get(), H5F_SCOPE_GLOBAL) < 0) return fail("HDF5: cannot flush the file");
    return true;
  }

  bool finish(const GroupDescription& final) override {
    if (!file_.valid()) return !failed();
    GroupDescription last = final;
    last.sampleCount = samples_;
    bool described = !failed();
    for (const MetadataField& field : groupFields(last)) {
      described = described && writeAttribute(file_.get(), field.key, field.value);
    }
    if (!described && !failed()) fail("HDF5: cannot write the description at the end");
    const bool closed = codes_.close() & file_.close();
    if (!closed) fail("HDF5: cannot close the file");
    return !failed();
  }

 private:
  hsize_t columns_ = 0;
  Handle file_;
  Handle codes_;
  std::vector<std::uint16_t> rows_;
};

}  // namespace

std::vector<std::string> GroupDescription::columns() const {
  std::vector<std::string> names;
  for (const RecordingDescription& unit : units) {
    if (unit.ch1) names.push_back(unitPrefix(unit) + "_ch1");
    if (unit.ch2) names.push_back(unitPrefix(unit) + "_ch2");
  }
  return names;
}

std::unique_ptr<GroupWriter> createGroupWriter(RecordingFormat format, const std::string& path,
                                               const GroupDescription& description,
                                               std::string& error) {
  if (format == RecordingFormat::Csv) {
    auto writer = std::make_unique<CsvGroupWriter>();
    if (writer->open(path, description)) return writer;
    error = writer->errorText();
    return nullptr;
  }
  if (format == RecordingFormat::Hdf5) {
    auto writer = std::make_unique<Hdf5GroupWriter>();
    if (writer->open(path, description)) return writer;
    error = writer->errorText();
    return nullptr;
  }
  error = "a group recording is written as .csv or .h5";
  return nullptr;
}

}  // namespace pelmor::files
