// Binds the device library's shared object at start, every export at once (RTLD_NOW).
#pragma once

#include <optional>
#include <string>

#include "pelmor_api.h"

namespace vorpane {

inline constexpr const char* kPelmorLibraryName = "libpelmordrv.so.0";

// The table of the 17 exports of the library at `path` (a file name is searched for as the
// dynamic loader does: RUNPATH, LD_LIBRARY_PATH, system directories). Empty when the library
// or one of the exports cannot be found, with `error` saying which. The library stays loaded
// until the process ends: its recording workers may still run when the program leaves.
std::optional<PelmorApi> bindPelmorLibrary(const std::string& path, std::string& error);

}  // namespace vorpane
