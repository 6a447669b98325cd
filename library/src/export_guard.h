// Nothing thrown inside the library crosses its C boundary: an export that meets an exception
// (in practice only std::bad_alloc or std::system_error) answers an internal failure instead.
#pragma once

#include <utility>

#include "result_code.h"

namespace pelmor {

template <typename Body>
ResultCode guardExport(Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return kInternalError;
  }
}

}  // namespace pelmor
