// Nothing thrown inside the library crosses its C boundary: an export that meets an exception
// (in practice only std::bad_alloc or std::system_error) answers an internal failure instead.
#pragma once

#include <utility>

#include "pelmordrv.h"
#include "result_code.h"

namespace pelmor {

// The codes that cross the C boundary are the public header's.
static_assert(kSuccess == PELMOR_RESULT_SUCCESS && kNotLoaded == PELMOR_RESULT_NOT_LOADED &&
              kNoDevice == PELMOR_RESULT_NO_DEVICE && kParameterError == PELMOR_RESULT_PARAMETER &&
              kUsbError == PELMOR_RESULT_USB && kBusy == PELMOR_RESULT_BUSY &&
              kNotStarted == PELMOR_RESULT_NOT_STARTED &&
              kMemoryOverflow == PELMOR_RESULT_MEMORY_OVERFLOW &&
              kOrderError == PELMOR_RESULT_ORDER && kInternalError == PELMOR_RESULT_INTERNAL &&
              kDeviceCount == PELMOR_DEVICE_COUNT);

template <typename Body>
ResultCode guardExport(Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return kInternalError;
  }
}

}  // namespace pelmor
