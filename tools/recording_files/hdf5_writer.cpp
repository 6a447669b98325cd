#include "hdf5_writer.h"

#include <hdf5.h>

#include <vector>

#include "hdf5_names.h"

namespace pelmor::files {
namespace {

constexpr hsize_t kChunkRows = 16384;

bool writeDescription(hid_t file, const RecordingDescription& description) {
  for (const MetadataField& field : describe(description)) {
    if (!writeAttribute(file, field.key, field.value)) return false;
  }
  return true;
}

class Hdf5Writer final : public RecordingWriter {
 public:
  Hdf5Writer(std::string path, const RecordingDescription& description)
      : path_(std::move(path)),
        columns_(static_cast<hsize_t>(description.channelCount())),
        ch1_(description.ch1),
        ch2_(description.ch2) {}

  bool open(const RecordingDescription& description) {
    silenceHdf5Errors();
    Handle access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    if (!access.valid() ||
        H5Pset_libver_bounds(access.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST) < 0) {
      return fail("HDF5: cannot set up the file access");
    }
    file_ = Handle(H5Fcreate(path_.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access.get()), H5Fclose);
    if (!file_.valid()) return fail("HDF5: cannot create the file");
    const hsize_t dims[2] = {0, columns_};
    const hsize_t maxDims[2] = {H5S_UNLIMITED, columns_};
    Handle space(H5Screate_simple(2, dims, maxDims), H5Sclose);
    Handle creation(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    const hsize_t chunk[2] = {kChunkRows, columns_};
    if (!space.valid() || !creation.valid() || H5Pset_chunk(creation.get(), 2, chunk) < 0) {
      return fail("HDF5: cannot set up the dataset");
    }
    codes_ = Handle(H5Dcreate2(file_.get(), kCodesDataset, H5T_STD_U16LE, space.get(), H5P_DEFAULT,
                               creation.get(), H5P_DEFAULT),
                    H5Dclose);
    if (!codes_.valid()) return fail("HDF5: cannot create the dataset");
    const bool described = writeAttribute(codes_.get(), "scale", kVoltsPerCode) &&
                           writeAttribute(codes_.get(), "offset", kCodeOffset) &&
                           writeAttribute(codes_.get(), "units", std::string("V")) &&
                           writeAttribute(codes_.get(), "columns", description.channelNames()) &&
                           writeDescription(file_.get(), description);
    if (!described) return fail("HDF5: cannot write the attributes");
    // From here on every flush leaves a file that readers (and a reader after a crash) can open.
    if (H5Fstart_swmr_write(file_.get()) < 0) return fail("HDF5: cannot start SWMR writing");
    return true;
  }

  bool append(const std::int16_t* ch1, const std::int16_t* ch2, std::int64_t count) override {
    if (failed() || !codes_.valid()) return false;
    if (count <= 0) return true;
    rows_.resize(static_cast<std::size_t>(count) * columns_);
    std::uint16_t* out = rows_.data();
    for (std::int64_t i = 0; i < count; ++i) {
      if (ch1_) *out++ = static_cast<std::uint16_t>(ch1[i]);
      if (ch2_) *out++ = static_cast<std::uint16_t>(ch2[i]);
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
    if (failed() || !codes_.valid()) return false;
    if (H5Dflush(codes_.get()) < 0 || H5Fflush(file_.get(), H5F_SCOPE_GLOBAL) < 0) {
      return fail("HDF5: cannot flush the file");
    }
    samplesInFile_ = samples_;
    return true;
  }

  bool finish(const RecordingDescription& final) override {
    if (!file_.valid()) return !failed();
    const bool flushed = failed() || flush();
    const bool closed = codes_.close() & file_.close();
    if (!closed && flushed) return fail("HDF5: cannot close the file");
    if (failed()) return false;
    // Attributes cannot change while the file is written in SWMR mode: the end's description
    // is written after it, with the file opened again on its own.
    Handle access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    H5Pset_libver_bounds(access.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    Handle file(H5Fopen(path_.c_str(), H5F_ACC_RDWR, access.get()), H5Fclose);
    if (!file.valid() || !writeDescription(file.get(), final) || !file.close()) {
      return fail("HDF5: cannot write the description at the end");
    }
    return true;
  }

 private:
  std::string path_;
  hsize_t columns_;
  bool ch1_;
  bool ch2_;
  Handle file_;
  Handle codes_;
  std::vector<std::uint16_t> rows_;  // kept between drains: no allocation per drain
};

}  // namespace

bool writeAttribute(hid_t owner, const std::string& name, const FieldValue& value) {
  if (H5Aexists(owner, name.c_str()) > 0 && H5Adelete(owner, name.c_str()) < 0) return false;
  Handle space(H5Screate(H5S_SCALAR), H5Sclose);
  if (!space.valid()) return false;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    Handle attribute(
        H5Acreate2(owner, name.c_str(), H5T_STD_I64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT),
        H5Aclose);
    return attribute.valid() && H5Awrite(attribute.get(), H5T_NATIVE_INT64, integer) >= 0;
  }
  if (const auto* real = std::get_if<double>(&value)) {
    Handle attribute(
        H5Acreate2(owner, name.c_str(), H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT),
        H5Aclose);
    return attribute.valid() && H5Awrite(attribute.get(), H5T_NATIVE_DOUBLE, real) >= 0;
  }
  Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
  if (!type.valid() || H5Tset_size(type.get(), H5T_VARIABLE) < 0 ||
      H5Tset_cset(type.get(), H5T_CSET_UTF8) < 0) {
    return false;
  }
  Handle attribute(
      H5Acreate2(owner, name.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  const char* text = std::get<std::string>(value).c_str();
  return attribute.valid() && H5Awrite(attribute.get(), type.get(), &text) >= 0;
}

void silenceHdf5Errors() {
  // Failures are reported by result; the library's own printing to stderr would only confuse.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

std::unique_ptr<RecordingWriter> createHdf5Writer(const std::string& path,
                                                  const RecordingDescription& description,
                                                  std::string& error) {
  auto writer = std::make_unique<Hdf5Writer>(path, description);
  if (!writer->open(description)) {
    error = writer->errorText();
    return nullptr;
  }
  return writer;
}

}  // namespace pelmor::files
