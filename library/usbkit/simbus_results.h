// How a transfer or an exchange on the simulator bus reports what became of it, whichever way
// it travelled (the unit's own socket or the shared connection).
#pragma once

#include <cstdint>

#include "simbus_protocol.h"
#include "usb_device.h"

namespace pelmor::usbkit::simbus_results {

inline constexpr int kFailed = 1;
inline constexpr int kTimedOut = 2;
inline constexpr auto kOk = static_cast<std::int32_t>(simbus::TransferStatus::Ok);

// The server drops the whole connection on a message longer than it accepts.
inline bool acceptable(const std::uint8_t* buffer, std::uint32_t length) {
  return (buffer != nullptr || length == 0) && length <= simbus::kMaxPayload;
}

// One part's result once its wait ended with results (`answered` says which came).
template <typename Part>
int transferResult(const Part& part) {
  return part.status == kOk && !part.overflow ? 0 : kFailed;
}

// An exchange's results: `settled` when the wait ended with results (the write's failure or
// the read's reply), `timedOut` when its deadline ended it.
template <typename Part>
ExchangeResult exchangeResult(bool settled, bool timedOut, const Part& write, const Part& read) {
  const int failure = timedOut ? kTimedOut : kFailed;
  if (!write.answered || write.status != kOk) {
    // Not confirmed: a failed write, or the wait ended before its result came.
    const int writeResult = settled ? kFailed : failure;
    return {writeResult, writeResult, 0};
  }
  if (!settled || !read.answered) return {0, failure, 0};
  return {0, transferResult(read), read.moved};
}

}  // namespace pelmor::usbkit::simbus_results
