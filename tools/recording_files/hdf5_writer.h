// HDF5: the codes as a uint16 dataset "codes" (N rows x recorded channels, chunked, extended at
// every drain) with the conversion to volts on it, and the description as attributes of the
// root group. Written in single-writer/multiple-reader mode, so that the file stays consistent
// at every flush: after a crash of the writer `h5clear -s FILE` makes it open again with every
// flushed sample.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hdf5_names.h"
#include "recording_writer.h"

namespace pelmor::files {

// The file behind the single unit's and the group's HDF5 writers: `columns` columns of codes,
// gathered into the chunk being filled and written whole with H5Dwrite_chunk; the rows a flush
// finds in a chunk already placed go with one pwrite() into their place. SWMR from open() on,
// so every flush leaves a file that opens with every row appended so far.
class Hdf5CodesFile : public KeptError {
 public:
  Hdf5CodesFile(std::string path, std::size_t columns);
  ~Hdf5CodesFile();
  Hdf5CodesFile(const Hdf5CodesFile&) = delete;
  Hdf5CodesFile& operator=(const Hdf5CodesFile&) = delete;

  // Creates the file with the dataset, its "columns" attribute and `fields` on the root group.
  bool open(const FieldValue& columnNames, const std::vector<MetadataField>& fields);
  // Appends `count` rows; `columns` holds one array of codes per column.
  bool append(const std::int16_t* const* columns, std::int64_t count);
  bool flush();
  // Flushes, closes, and writes `fields` (the description as known at the end) over the root
  // group's attributes.
  bool finish(const std::vector<MetadataField>& fields);

  std::int64_t rows() const { return rows_; }

 private:
  bool closeRaw();
  bool rewriteChangedFields(hid_t root, const std::vector<MetadataField>& fields);
  bool setExtent();
  bool writeRows();
  std::size_t chunkCodes() const { return static_cast<std::size_t>(chunkRows_ * columns_); }

  std::string path_;
  hsize_t columns_;
  hsize_t chunkRows_;
  Handle file_;
  Handle codes_;
  std::unique_ptr<std::uint16_t[]> chunk_;  // the chunk being filled, rows of `columns_` codes
  std::int64_t rows_ = 0;                   // rows appended
  std::int64_t chunkStart_ = 0;             // the first row of the chunk being filled
  std::int64_t filled_ = 0;                 // its rows appended so far
  std::int64_t written_ = 0;                // its rows in the file
  haddr_t chunkAddress_ = HADDR_UNDEF;      // where it is in the file, once HDF5 placed it
  std::int64_t extent_ = 0;                 // the dataset's rows as last set
  int raw_ = -1;                            // the file for the rows written into their place
  std::vector<MetadataField> described_;    // the root group's attributes as last written
};

std::unique_ptr<RecordingWriter> createHdf5Writer(const std::string& path,
                                                  const RecordingDescription& description,
                                                  std::string& error);

}  // namespace pelmor::files
