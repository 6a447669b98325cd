#include "hdf5_writer.h"

#include <fcntl.h>
#include <hdf5.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "hdf5_names.h"

namespace pelmor::files {
namespace {

// A chunk holds 1 MiB of codes (262,144 rows of two channels), so that HDF5's default chunk
// cache still keeps one for a reader. It is written whole once, when its first rows are
// flushed (HDF5 places it then); the rows that come after go with one pwrite() each flush
// straight to their place in it, so a flush costs the new rows and HDF5's changed metadata,
// never the whole chunk again. Writes of this size cost the kernel little more per byte than
// one write() of everything; 64 KiB ones cost it 1.7 times as much.
constexpr hsize_t kChunkBytes = hsize_t{1} << 20;

// The most attributes the root group keeps in its header; a group's file with more moves them
// to dense storage by itself.
constexpr unsigned kCompactAttributes = 64;

// Where the chunks start in the file: on a boundary of their own size, so that the kernel can
// keep each in a few large pages of its cache, as it keeps a file written with one write(),
// instead of hundreds of small ones (fewer to fill, write back and drop: a tenth of the
// writer's CPU). Below the chunks lies one block for HDF5's own structures, made large enough
// for a long recording's, so that it seldom needs another block between two chunks; the space
// alignment leaves free is a hole the file system stores nothing for.
constexpr hsize_t kAlignedFrom = 512 * 1024;  // the chunks, not the block below
constexpr hsize_t kAlignment = kChunkBytes;
constexpr hsize_t kMetadataBlockBytes = 64 * 1024;

hsize_t chunkRowsFor(hsize_t columns) {
  return std::max<hsize_t>(1, kChunkBytes / (columns * sizeof(std::uint16_t)));
}
static_assert(std::endian::native == std::endian::little,
              "the chunks are written as they are in memory, as little-endian uint16");

// Rows of two columns: a[i], b[i] side by side, eight rows per step where SSE2 is there.
void interleavePairs(const std::int16_t* a, const std::int16_t* b, std::int64_t rows,
                     std::uint16_t* out) {
  std::int64_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= rows; i += 8) {
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi16(left, right));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 8), _mm_unpackhi_epi16(left, right));
  }
#endif
  for (; i < rows; ++i) {
    out[2 * i] = static_cast<std::uint16_t>(a[i]);
    out[2 * i + 1] = static_cast<std::uint16_t>(b[i]);
  }
}

std::string errnoText() {
  return std::strerror(errno != 0 ? errno : EIO);
}

// What every file is created with, made once per process and never closed: made again for
// each file, they were a tenth of what creating one costs.
struct SharedHdf5Objects {
  hid_t access = -1;    // the latest format (SWMR needs it), the chunks aligned
  hid_t creation = -1;  // the root group's attributes kept in its header
  hid_t scalar = -1;    // the dataspace of every attribute
  hid_t text = -1;      // variable-length UTF-8 text
  bool valid() const { return access >= 0 && creation >= 0 && scalar >= 0 && text >= 0; }
};

const SharedHdf5Objects& shared() {
  static const SharedHdf5Objects objects = [] {
    SharedHdf5Objects o;
    o.access = H5Pcreate(H5P_FILE_ACCESS);
    if (o.access < 0 || H5Pset_libver_bounds(o.access, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST) < 0 ||
        H5Pset_alignment(o.access, kAlignedFrom, kAlignment) < 0 ||
        H5Pset_meta_block_size(o.access, kMetadataBlockBytes) < 0) {
      o.access = -1;
    }
    // The root group keeps its attributes (the description) in its own header, as a dataset
    // keeps its few, instead of a heap and an index of their own: fewer structures to build,
    // flush and change at the end.
    o.creation = H5Pcreate(H5P_FILE_CREATE);
    if (o.creation >= 0 && H5Pset_attr_phase_change(o.creation, kCompactAttributes, 0) < 0) {
      o.creation = -1;
    }
    o.scalar = H5Screate(H5S_SCALAR);
    o.text = H5Tcopy(H5T_C_S1);
    if (o.text >= 0 &&
        (H5Tset_size(o.text, H5T_VARIABLE) < 0 || H5Tset_cset(o.text, H5T_CSET_UTF8) < 0)) {
      o.text = -1;
    }
    return o;
  }();
  return objects;
}

// Creates a scalar attribute that `owner` does not have yet.
bool createAttribute(hid_t owner, const std::string& name, const FieldValue& value) {
  const SharedHdf5Objects& with = shared();
  const auto write = [&](hid_t fileType, hid_t memoryType, const void* data) {
    Handle attribute(
        H5Acreate2(owner, name.c_str(), fileType, with.scalar, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    return attribute.valid() && H5Awrite(attribute.get(), memoryType, data) >= 0;
  };
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return write(H5T_STD_I64LE, H5T_NATIVE_INT64, integer);
  }
  if (const auto* real = std::get_if<double>(&value)) {
    return write(H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, real);
  }
  const char* text = std::get<std::string>(value).c_str();
  return write(with.text, with.text, &text);
}

bool createFields(hid_t owner, const std::vector<MetadataField>& fields) {
  for (const MetadataField& field : fields) {
    if (!createAttribute(owner, field.key, field.value)) return false;
  }
  return true;
}

class Hdf5Writer final : public RecordingWriter {
 public:
  Hdf5Writer(std::string path, const RecordingDescription& description)
      : file_(std::move(path), static_cast<std::size_t>(description.channelCount())),
        ch1_(description.ch1),
        ch2_(description.ch2) {}

  bool open(const RecordingDescription& description) {
    if (!file_.open(description.channelNames(), describe(description))) {
      return fail(file_.errorText());
    }
    return true;
  }

  bool append(const std::int16_t* ch1, const std::int16_t* ch2, std::int64_t count) override {
    if (failed()) return false;
    const std::int16_t* columns[2] = {ch1_ ? ch1 : ch2, ch2};
    if (!file_.append(columns, count)) return fail(file_.errorText());
    samples_ = file_.rows();
    return true;
  }

  bool flush() override {
    if (failed() || !file_.flush()) return fail(file_.errorText());
    samplesInFile_ = samples_;
    return true;
  }

  bool finish(const RecordingDescription& final) override {
    const bool finished = file_.finish(describe(final));
    if (finished) samplesInFile_ = samples_;
    return finished || fail(file_.errorText());
  }

 private:
  Hdf5CodesFile file_;
  bool ch1_;
  bool ch2_;
};

}  // namespace

Hdf5CodesFile::Hdf5CodesFile(std::string path, std::size_t columns)
    : path_(std::move(path)),
      columns_(static_cast<hsize_t>(columns)),
      chunkRows_(chunkRowsFor(columns_)),
      // Left uninitialised: the rows a chunk has not been given are set to 0 before it is written.
      chunk_(new std::uint16_t[chunkCodes()]) {}

Hdf5CodesFile::~Hdf5CodesFile() {
  closeRaw();
}

bool Hdf5CodesFile::open(const FieldValue& columnNames, const std::vector<MetadataField>& fields) {
  silenceHdf5Errors();
  const SharedHdf5Objects& with = shared();
  if (!with.valid()) return fail("HDF5: cannot set up the file");
  file_ = Handle(H5Fcreate(path_.c_str(), H5F_ACC_TRUNC, with.creation, with.access), H5Fclose);
  if (!file_.valid()) return fail("HDF5: cannot create the file");
  raw_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (raw_ < 0) return fail("HDF5: cannot open the file for the samples: " + errnoText());
  const hsize_t dims[2] = {0, columns_};
  const hsize_t maxDims[2] = {H5S_UNLIMITED, columns_};
  Handle space(H5Screate_simple(2, dims, maxDims), H5Sclose);
  Handle layout(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  const hsize_t chunk[2] = {chunkRows_, columns_};
  if (!space.valid() || !layout.valid() || H5Pset_chunk(layout.get(), 2, chunk) < 0) {
    return fail("HDF5: cannot set up the dataset");
  }
  codes_ = Handle(H5Dcreate2(file_.get(), kCodesDataset, H5T_STD_U16LE, space.get(), H5P_DEFAULT,
                             layout.get(), H5P_DEFAULT),
                  H5Dclose);
  if (!codes_.valid()) return fail("HDF5: cannot create the dataset");
  const bool described = createAttribute(codes_.get(), "scale", kVoltsPerCode) &&
                         createAttribute(codes_.get(), "offset", kCodeOffset) &&
                         createAttribute(codes_.get(), "units", std::string("V")) &&
                         createAttribute(codes_.get(), "columns", columnNames) &&
                         createFields(file_.get(), fields);
  if (!described) return fail("HDF5: cannot write the attributes");
  described_ = fields;
  // From here on every flush leaves a file that readers (and a reader after a crash) can open.
  if (H5Fstart_swmr_write(file_.get()) < 0) return fail("HDF5: cannot start SWMR writing");
  return true;
}

// The rows are gathered into the chunk being filled; a chunk is written when it is full or
// at a flush, without HDF5's selections, chunk cache or copies in between.
bool Hdf5CodesFile::append(const std::int16_t* const* columns, std::int64_t count) {
  if (failed() || !codes_.valid()) return false;
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t rows = std::min<std::int64_t>(count - done, chunkRows_ - filled_);
    std::uint16_t* out = chunk_.get() + static_cast<std::size_t>(filled_) * columns_;
    if (columns_ == 2) {
      interleavePairs(columns[0] + done, columns[1] + done, rows, out);
    } else if (columns_ == 1) {
      const std::int16_t* only = columns[0] + done;
      for (std::int64_t i = 0; i < rows; ++i) out[i] = static_cast<std::uint16_t>(only[i]);
    } else {
      for (hsize_t c = 0; c < columns_; ++c) {
        const std::int16_t* codes = columns[c] + done;
        std::uint16_t* cell = out + c;
        for (std::int64_t i = 0; i < rows; ++i, cell += columns_) {
          *cell = static_cast<std::uint16_t>(codes[i]);
        }
      }
    }
    done += rows;
    filled_ += rows;
    rows_ += rows;
    if (filled_ == static_cast<std::int64_t>(chunkRows_)) {
      if (!writeRows()) return false;
      chunkStart_ += static_cast<std::int64_t>(chunkRows_);
      filled_ = 0;
      written_ = 0;
      chunkAddress_ = HADDR_UNDEF;
    }
  }
  return true;
}

// The rows not yet in the file, then the extent and HDF5's own structures: a reader, or the
// file after a crash, has every row appended so far.
bool Hdf5CodesFile::flush() {
  if (failed() || !codes_.valid()) return false;
  if (filled_ > written_ && !writeRows()) return false;
  if (!setExtent()) return false;
  if (H5Fflush(file_.get(), H5F_SCOPE_GLOBAL) < 0) return fail("HDF5: cannot flush the file");
  return true;
}

bool Hdf5CodesFile::finish(const std::vector<MetadataField>& fields) {
  if (!file_.valid()) return !failed();
  const bool flushed = failed() || flush();
  const bool closed = closeRaw() & codes_.close() & file_.close();
  if (!closed && flushed) return fail("HDF5: cannot close the file");
  if (failed()) return false;
  // Attributes cannot change while the file is written in SWMR mode: the end's description
  // is written after it, with the file opened again on its own.
  Handle file(H5Fopen(path_.c_str(), H5F_ACC_RDWR, shared().access), H5Fclose);
  if (!file.valid() || !rewriteChangedFields(file.get(), fields) || !file.close()) {
    return fail("HDF5: cannot write the description at the end");
  }
  return true;
}

// Only what the end changed is written again: the fields the file has from open() that kept
// their value stay as they are.
bool Hdf5CodesFile::rewriteChangedFields(hid_t root, const std::vector<MetadataField>& fields) {
  const auto unchanged = [this](const MetadataField& field) {
    return std::any_of(described_.begin(), described_.end(), [&](const MetadataField& before) {
      return before.key == field.key && before.value == field.value;
    });
  };
  for (const MetadataField& gone : described_) {
    const bool kept = std::any_of(fields.begin(), fields.end(), [&](const MetadataField& field) {
      return field.key == gone.key;
    });
    if (!kept && H5Adelete(root, gone.key.c_str()) < 0) return false;
  }
  for (const MetadataField& field : fields) {
    if (!unchanged(field) && !writeAttribute(root, field.key, field.value)) return false;
  }
  described_ = fields;
  return true;
}

bool Hdf5CodesFile::closeRaw() {
  const bool ok = raw_ < 0 || ::close(raw_) == 0;
  raw_ = -1;
  return ok;
}

bool Hdf5CodesFile::setExtent() {
  if (extent_ == rows_) return true;
  const hsize_t extent[2] = {static_cast<hsize_t>(rows_), columns_};
  if (H5Dset_extent(codes_.get(), extent) < 0) return fail("HDF5: cannot extend the dataset");
  extent_ = rows_;
  return true;
}

// Writes the chunk's rows from written_ to filled_: the first time the whole chunk through
// HDF5 (the rows not filled yet as 0, beyond the extent), after that into its place.
bool Hdf5CodesFile::writeRows() {
  const std::size_t rowBytes = columns_ * sizeof(std::uint16_t);
  if (chunkAddress_ == HADDR_UNDEF) {
    std::fill(chunk_.get() + static_cast<std::ptrdiff_t>(filled_ * columns_),
              chunk_.get() + chunkCodes(), std::uint16_t{0});
    const hsize_t offset[2] = {static_cast<hsize_t>(chunkStart_), 0};
    if (!setExtent() || H5Dwrite_chunk(codes_.get(), H5P_DEFAULT, 0, offset,
                                       chunkCodes() * sizeof(std::uint16_t), chunk_.get()) < 0) {
      return fail("HDF5: cannot write the samples");
    }
    if (filled_ < static_cast<std::int64_t>(chunkRows_)) {
      unsigned filters = 0;
      hsize_t size = 0;
      if (H5Dget_chunk_info_by_coord(codes_.get(), offset, &filters, &chunkAddress_, &size) < 0 ||
          chunkAddress_ == HADDR_UNDEF || size != chunkCodes() * sizeof(std::uint16_t)) {
        return fail("HDF5: cannot find the chunk just written");
      }
    }
  } else {
    const char* from = reinterpret_cast<const char*>(chunk_.get()) + written_ * rowBytes;
    std::size_t left = static_cast<std::size_t>(filled_ - written_) * rowBytes;
    auto at = static_cast<off_t>(chunkAddress_ + static_cast<haddr_t>(written_) * rowBytes);
    while (left > 0) {
      const ssize_t n = ::pwrite(raw_, from, left, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        return fail("HDF5: cannot write the samples: " + errnoText());
      }
      from += n;
      left -= static_cast<std::size_t>(n);
      at += n;
    }
  }
  written_ = filled_;
  return true;
}

bool writeAttribute(hid_t owner, const std::string& name, const FieldValue& value) {
  if (H5Aexists(owner, name.c_str()) > 0 && H5Adelete(owner, name.c_str()) < 0) return false;
  return createAttribute(owner, name, value);
}

void silenceHdf5Errors() {
  // Failures are reported by result; the library's own printing to stderr would only confuse.
  // The setting belongs to the calling thread's error stack.
  thread_local bool silenced = false;
  if (silenced) return;
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  silenced = true;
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
