#include "group_recording.h"

#include <cstddef>

#include "hdf5_writer.h"
#include "json_fields.h"
#include "sigrok_writer.h"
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

// The single unit's CSV lines, with the group's columns and the group's description.
class CsvGroupWriter final : public GroupWriter {
 public:
  bool open(const std::string& path, const GroupDescription& description) {
    width_ = description.columns().size();
    const double periodNs =
        description.units.empty() ? 0.0 : description.units.front().actualPeriodNs;
    std::string error;
    csv_ = createColumnsCsvWriter(path, groupFields(description), description.columns(), periodNs,
                                  error);
    return csv_ != nullptr || fail(error);
  }

  bool append(const std::vector<const std::int16_t*>& columns, std::int64_t count) override {
    if (failed()) return false;
    if (columns.size() != width_) return fail("a row of the wrong width");
    if (!csv_->appendColumns(columns.data(), count)) return fail(csv_->errorText());
    samples_ = csv_->samples();
    return true;
  }

  bool flush() override { return (!failed() && csv_->flush()) || fail(csv_->errorText()); }

  // What became known only at the end (the end cause, the count, the trigger's row) follows
  // the rows as comment lines: readers that skip "#" lines skip them too.
  bool finish(const GroupDescription& final) override {
    GroupDescription last = final;
    last.sampleCount = samples_;
    return csv_->finishFields(groupFields(last)) || fail(csv_->errorText());
  }

 private:
  std::size_t width_ = 0;
  std::unique_ptr<TextColumnsWriter> csv_;
};

// The single unit's HDF5 file, with the group's columns.
class Hdf5GroupWriter final : public GroupWriter {
 public:
  Hdf5GroupWriter(std::string path, const GroupDescription& description)
      : width_(description.columns().size()), file_(std::move(path), width_) {}

  bool open(const GroupDescription& description) {
    std::string columns;
    for (const std::string& column : description.columns()) {
      columns += (columns.empty() ? "" : ",") + column;
    }
    if (!file_.open(columns, groupFields(description))) return fail(file_.errorText());
    return true;
  }

  bool append(const std::vector<const std::int16_t*>& columns, std::int64_t count) override {
    if (failed()) return false;
    if (columns.size() != width_) return fail("a row of the wrong width");
    if (!file_.append(columns.data(), count)) return fail(file_.errorText());
    samples_ = file_.rows();
    return true;
  }

  bool flush() override { return (!failed() && file_.flush()) || fail(file_.errorText()); }

  bool finish(const GroupDescription& final) override {
    GroupDescription last = final;
    last.sampleCount = samples_;
    return file_.finish(groupFields(last)) || fail(file_.errorText());
  }

 private:
  std::size_t width_;
  Hdf5CodesFile file_;
};

// The single unit's sigrok session with one analog channel per column, named as the columns
// are ("u0_ch1"), at the group's common sample rate.
class SigrokGroupWriter final : public GroupWriter {
 public:
  SigrokGroupWriter(std::string path, const GroupDescription& description)
      : width_(description.columns().size()), session_(std::move(path), description.columns()) {}

  bool open() { return session_.open() || fail(session_.errorText()); }

  bool append(const std::vector<const std::int16_t*>& columns, std::int64_t count) override {
    if (failed()) return false;
    if (columns.size() != width_) return fail("a row of the wrong width");
    if (!session_.append(columns.data(), count)) return fail(session_.errorText());
    samples_ = session_.samples();
    return true;
  }

  // The session is whole at the end; nothing in it is durable before.
  bool flush() override { return !failed(); }

  bool finish(const GroupDescription& final) override {
    GroupDescription last = final;
    last.sampleCount = samples_;
    const double periodNs = final.units.empty() ? 0.0 : final.units.front().actualPeriodNs;
    return session_.finish(periodNs, groupFields(last)) || fail(session_.errorText());
  }

 private:
  std::size_t width_;
  SigrokSession session_;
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
    auto writer = std::make_unique<Hdf5GroupWriter>(path, description);
    if (writer->open(description)) return writer;
    error = writer->errorText();
    return nullptr;
  }
  if (format == RecordingFormat::Sigrok) {
    auto writer = std::make_unique<SigrokGroupWriter>(path, description);
    if (writer->open()) return writer;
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
