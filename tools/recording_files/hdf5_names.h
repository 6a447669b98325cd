// What the HDF5 writer and reader share: the dataset's name and a handle that closes itself.
#pragma once

#include <hdf5.h>

#include <map>
#include <string>

#include "recording_description.h"

namespace pelmor::files {

inline constexpr const char* kCodesDataset = "codes";

// Turns off the HDF5 library's printing of its error stack: every call's result is checked.
void silenceHdf5Errors();

// Writes (or replaces) a scalar attribute: int64, double or variable-length UTF-8 text, as the
// description's field types are. False when HDF5 refused.
bool writeAttribute(hid_t owner, const std::string& name, const FieldValue& value);

class Handle;

// Opens an HDF5 recording to read and reads its root group's attributes as text into `fields`;
// throws std::runtime_error naming `path` when the file cannot be opened or the attributes
// cannot be read.
Handle openHdf5Recording(const std::string& path, std::map<std::string, std::string>& fields);

// Closes an HDF5 identifier with the function its kind needs.
class Handle {
 public:
  Handle() = default;
  Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = -1; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = other.id_;
      close_ = other.close_;
      other.id_ = -1;
    }
    return *this;
  }
  hid_t get() const { return id_; }
  bool valid() const { return id_ >= 0; }
  // Closes now; false when the close failed.
  bool close() {
    if (id_ < 0) return true;
    const bool ok = close_(id_) >= 0;
    id_ = -1;
    return ok;
  }

 private:
  void reset() {
    if (id_ >= 0) close_(id_);
    id_ = -1;
  }
  hid_t id_ = -1;
  herr_t (*close_)(hid_t) = nullptr;
};

}  // namespace pelmor::files
