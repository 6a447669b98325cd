// Result codes shared by the exports and the library's internal operations: the values of the
// public header's PELMOR_RESULT_* macros, held to them where the exports include both
// (export_guard.h).
#pragma once

#include <cstdint>

namespace pelmor {

using ResultCode = std::int16_t;

inline constexpr ResultCode kSuccess = 0;
inline constexpr ResultCode kNotLoaded = 2;
inline constexpr ResultCode kNoDevice = 6;
inline constexpr ResultCode kParameterError = 8;
inline constexpr ResultCode kUsbError = 9;
inline constexpr ResultCode kBusy = 11;
inline constexpr ResultCode kNotStarted = 13;
inline constexpr ResultCode kMemoryOverflow = 14;
inline constexpr ResultCode kOrderError = 15;
inline constexpr ResultCode kInternalError = 99;

inline constexpr int kDeviceCount = 16;

}  // namespace pelmor
