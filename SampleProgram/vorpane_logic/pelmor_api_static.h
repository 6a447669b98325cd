// The table of the 17 exports of a device library linked into the program itself, for tools
// and tests that run the library in-process instead of binding the shared object.
#pragma once

#include "pelmor_api.h"

namespace vorpane {

PelmorApi staticPelmorApi();

}  // namespace vorpane
