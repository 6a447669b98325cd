// The library loaded for the lifetime of one pelmorctl command.
#pragma once

#include <optional>
#include <string>

namespace pelmorctl {

// Loads the library on construction and unloads it on destruction. With a bus name, the units
// are looked for only on the simulator listening at that name (tests run their own simulator);
// without one, on USB and at this user's simulator address, as every client of the library.
// Used by the main thread only.
class LibrarySession {
 public:
  explicit LibrarySession(const std::optional<std::string>& busName);
  ~LibrarySession();
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;

 private:
  bool replacedBackends_ = false;
};

}  // namespace pelmorctl
