#include "group_recording.h"

#include <hdf5.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>

#include "hdf5_names.h"
#include "json_fields.h"
#include "sigrok_names.h"
#include "text_writers.h"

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
      const std::string value = fieldText(field.value);
      header += "# " + field.key + ": " + value + "\n";
      leading_[field.key] = value;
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
    // What became known only at the end (the end cause, the count, the trigger's row), as
    // comment lines after the rows: readers that skip "#" lines skip them too.
    GroupDescription last = final;
    last.sampleCount = samples_;
    std::string trailer;
    for (const MetadataField& field : groupFields(last)) {
      const std::string value = fieldText(field.value);
      const auto known = leading_.find(field.key);
      if (known == leading_.end() || known->second != value) {
        trailer += "# " + field.key + ": " + value + "\n";
      }
    }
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
  std::map<std::string, std::string> leading_;  // the fields the header gave, as text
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

// A sigrok session with one analog channel per column, named as the columns are ("u0_ch1"), at
// the group's common sample rate. Like the single unit's session, the samples wait in chunk
// files in a folder beside the target and are packed into the archive at the end.
class SigrokGroupWriter final : public GroupWriter {
 public:
  explicit SigrokGroupWriter(std::string path) : path_(std::move(path)) {}
  ~SigrokGroupWriter() override { removeParts(); }

  bool open(const GroupDescription& description) {
    names_ = description.columns();
    std::string folder = path_ + ".parts-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return fail("cannot make " + folder + ": " + why());
    parts_ = folder;
    // The target is replaced only at the end; make sure now that it can be written at all.
    std::FILE* probe = std::fopen(path_.c_str(), "w");
    if (probe == nullptr) return fail(why());
    std::fclose(probe);
    pending_.assign(names_.size(), {});
    for (auto& column : pending_) column.reserve(kChunkSamples);
    return true;
  }

  bool append(const std::vector<const std::int16_t*>& columns, std::int64_t count) override {
    if (failed()) return false;
    if (columns.size() != pending_.size()) return fail("a row of the wrong width");
    static const std::array<float, 4096> volts = [] {
      std::array<float, 4096> table{};
      for (std::size_t code = 0; code < table.size(); ++code) {
        table[code] = static_cast<float>(codeToVolts(static_cast<std::uint16_t>(code)));
      }
      return table;
    }();
    std::int64_t done = 0;
    while (done < count) {
      const auto room = static_cast<std::int64_t>(kChunkSamples - pending_[0].size());
      const std::int64_t take = std::min(room, count - done);
      for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::int16_t* codes = columns[c] + done;
        for (std::int64_t i = 0; i < take; ++i) {
          pending_[c].push_back(volts[static_cast<std::uint16_t>(codes[i]) & 0x0FFFu]);
        }
      }
      done += take;
      samples_ += take;
      if (pending_[0].size() == kChunkSamples && !writeChunk()) return false;
    }
    return true;
  }

  // The session is packed at the end; nothing in it is durable before.
  bool flush() override { return !failed(); }

  bool finish(const GroupDescription& final) override {
    if (finished_) return !failed();
    finished_ = true;
    GroupDescription last = final;
    last.sampleCount = samples_;
    if (failed() || (!pending_.empty() && !pending_[0].empty() && !writeChunk()) || !pack(last)) {
      std::remove(path_.c_str());
      return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kChunkSamples = 1 << 20;  // 4 MiB of float32 per chunk file

  static std::string why() { return std::strerror(errno != 0 ? errno : EIO); }

  // The rate as libsigrok writes it: whole kHz/MHz where it is one, else whole Hz.
  static std::string samplerateText(double periodNs) {
    const auto hz = static_cast<unsigned long long>(std::llround(1e9 / periodNs));
    char text[48];
    if (hz != 0 && hz % 1000000 == 0) {
      std::snprintf(text, sizeof text, "%llu MHz", hz / 1000000);
    } else if (hz != 0 && hz % 1000 == 0) {
      std::snprintf(text, sizeof text, "%llu kHz", hz / 1000);
    } else {
      std::snprintf(text, sizeof text, "%llu Hz", hz);
    }
    return text;
  }

  std::string metadata(const GroupDescription& group) const {
    std::string text = "[global]\nsigrok version=0.5.2\n\n[device 1]\n";
    const double periodNs = group.units.empty() ? 0.0 : group.units.front().actualPeriodNs;
    if (periodNs > 0) text += "samplerate=" + samplerateText(periodNs) + "\n";
    text += "total probes=0\n";
    text += "total analog=" + std::to_string(names_.size()) + "\n";
    for (std::size_t c = 0; c < names_.size(); ++c) {
      text += "analog" + std::to_string(c + 1) + "=" + names_[c] + "\n";
    }
    text += "unitsize=1\n";
    return text;
  }

  std::string chunkFile(int analog, int chunk) const {
    return parts_ + "/" + sigrokChunkName(analog, chunk);
  }

  bool writeChunk() {
    ++chunks_;
    for (std::size_t c = 0; c < pending_.size(); ++c) {
      const std::string name = chunkFile(static_cast<int>(c) + 1, chunks_);
      std::FILE* file = std::fopen(name.c_str(), "wb");
      if (file == nullptr) return fail(why());
      std::vector<float>& values = pending_[c];
      // float32 little-endian: the machine's own order on every target of this code.
      const bool written =
          std::fwrite(values.data(), sizeof(float), values.size(), file) == values.size();
      if (std::fclose(file) != 0 || !written) return fail(why());
      values.clear();
    }
    return true;
  }

  bool addText(zip_t* archive, const char* name, const std::string& text) {
    keep_.push_back(text);
    const std::string& data = keep_.back();
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (source == nullptr) return false;
    if (zip_file_add(archive, name, source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      return false;
    }
    return true;
  }

  bool pack(const GroupDescription& final) {
    int error = 0;
    zip_t* archive = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) return fail("cannot create the session archive");
    bool ok = addText(archive, "version", "2") && addText(archive, "metadata", metadata(final)) &&
              addText(archive, kSigrokDescriptionMember, fieldsToJson(groupFields(final)));
    for (int chunk = 1; ok && chunk <= chunks_; ++chunk) {
      for (std::size_t c = 0; ok && c < pending_.size(); ++c) {
        const int channel = static_cast<int>(c) + 1;
        zip_source_t* source = zip_source_file(archive, chunkFile(channel, chunk).c_str(), 0, -1);
        const zip_int64_t index =
            source == nullptr ? -1
                              : zip_file_add(archive, sigrokChunkName(channel, chunk).c_str(),
                                             source, ZIP_FL_OVERWRITE);
        if (index < 0) {
          if (source != nullptr) zip_source_free(source);
          ok = false;
        } else {
          zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
      }
    }
    if (!ok) {
      zip_discard(archive);
      return fail("cannot add to the session archive");
    }
    if (zip_close(archive) != 0) {
      const std::string text = zip_strerror(archive);
      zip_discard(archive);
      return fail("cannot write the session archive: " + text);
    }
    keep_.clear();
    removeParts();
    return true;
  }

  void removeParts() {
    if (parts_.empty()) return;
    for (int chunk = 1; chunk <= chunks_; ++chunk) {
      for (std::size_t c = 0; c < pending_.size(); ++c) {
        std::remove(chunkFile(static_cast<int>(c) + 1, chunk).c_str());
      }
    }
    ::rmdir(parts_.c_str());
    parts_.clear();
  }

  std::string path_;
  std::vector<std::string> names_;
  std::string parts_;                        // the folder of chunk files; empty once removed
  std::vector<std::vector<float>> pending_;  // per column, the chunk being filled
  int chunks_ = 0;                           // chunk files written
  std::list<std::string> keep_;              // texts the archive reads at zip_close
  bool finished_ = false;
};

// Vorpane's .dat holds one unit's two channels: a group is one .dat per unit, NAME.uID.dat, each
// with its NAME.uID.dat.json. Line n of every unit's file is the same clock edge.
class DatGroupWriter final : public GroupWriter {
 public:
  bool open(const std::string& path, const GroupDescription& description) {
    for (const std::string& name : groupDatPaths(path, description)) {
      const RecordingDescription& unit = description.units[units_.size()];
      std::string error;
      auto writer = createDatWriter(name, unit, true, error);
      if (!writer) return fail(name + ": " + error);
      units_.push_back({std::move(writer), unit.ch1, unit.ch2});
    }
    return true;
  }

  bool append(const std::vector<const std::int16_t*>& columns, std::int64_t count) override {
    if (failed()) return false;
    std::size_t column = 0;
    for (Unit& unit : units_) {
      const std::int16_t* ch1 = unit.ch1 && column < columns.size() ? columns[column++] : nullptr;
      const std::int16_t* ch2 = unit.ch2 && column < columns.size() ? columns[column++] : nullptr;
      if (!unit.writer->append(ch1, ch2, count)) return fail(unit.writer->errorText());
    }
    if (column != columns.size()) return fail("a row of the wrong width");
    samples_ += count;
    return true;
  }

  bool flush() override {
    if (failed()) return false;
    for (Unit& unit : units_) {
      if (!unit.writer->flush()) return fail(unit.writer->errorText());
    }
    return true;
  }

  bool finish(const GroupDescription& final) override {
    for (std::size_t i = 0; i < units_.size(); ++i) {
      RecordingDescription unit = i < final.units.size() ? final.units[i] : RecordingDescription{};
      unit.endCause = final.endCause;
      unit.sampleCount = samples_;
      if (!units_[i].writer->finish(unit)) fail(units_[i].writer->errorText());
    }
    units_.clear();
    return !failed();
  }

 private:
  struct Unit {
    std::unique_ptr<RecordingWriter> writer;
    bool ch1;
    bool ch2;
  };
  std::vector<Unit> units_;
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

std::vector<std::string> groupDatPaths(const std::string& path,
                                       const GroupDescription& description) {
  std::string stem = path;
  if (stem.size() > 4 && stem.ends_with(".dat")) stem.resize(stem.size() - 4);
  std::vector<std::string> paths;
  for (const RecordingDescription& unit : description.units) {
    paths.push_back(stem + "." + unitPrefix(unit) + ".dat");
  }
  return paths;
}

std::string groupFilesText(RecordingFormat format, const std::string& path,
                           const GroupDescription& description) {
  if (format != RecordingFormat::Dat) return path;
  const std::vector<std::string> paths = groupDatPaths(path, description);
  if (paths.size() <= 2) {
    std::string text;
    for (const std::string& name : paths) text += (text.empty() ? "" : " and ") + name;
    return text;
  }
  return paths.front() + " ... " + paths.back();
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
  if (format == RecordingFormat::Sigrok) {
    auto writer = std::make_unique<SigrokGroupWriter>(path);
    if (writer->open(description)) return writer;
    error = writer->errorText();
    return nullptr;
  }
  if (format == RecordingFormat::Dat) {
    auto writer = std::make_unique<DatGroupWriter>();
    if (writer->open(path, description)) return writer;
    error = writer->errorText();
    return nullptr;
  }
  error = "no group writer for this format";
  return nullptr;
}

}  // namespace pelmor::files
