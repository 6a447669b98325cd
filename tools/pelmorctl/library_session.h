// The library loaded for the lifetime of one pelmorctl command.
#pragma once

namespace pelmorctl {

// Loads the library on construction and unloads it on destruction. Units are looked for on
// USB and at the simulator bus that every client of the library uses (PELMOR_SIM_BUS, when
// set, names it). Used by the main thread only.
class LibrarySession {
 public:
  LibrarySession();
  ~LibrarySession();
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;
};

}  // namespace pelmorctl
