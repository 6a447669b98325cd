// One USB unit as the rest of the library sees it, whichever backend reached it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "unit_identity.h"

namespace pelmor::usbkit {

inline constexpr unsigned kTransferTimeoutMs = 30000;

enum class Direction : std::uint8_t { Write = 0, Read = 1 };

// What a write followed by a read gave: each result as transfer() reports it.
struct ExchangeResult {
  int written = 0;
  int read = 0;  // non-zero also when the read never ran because the write failed
  std::uint32_t received = 0;
};

// What tells one unit from another beyond the ID it reports: where it is plugged in, the
// serial-number string of its descriptor ("" where it has none) and its bcdDevice (0 where the
// backend knows none). Fixed when the unit is reached; empty where the backend tells nothing.
struct UnitDescription {
  std::string location;
  std::string serial;
  std::uint16_t bcdDevice = 0;
};

// Thread-safe: transfers may come from any thread; a backend serialises what it must.
// A device object outlives its unplugging for as long as someone holds it; its transfers then
// fail. Handles are compared by identity (the shared pointer's address).
class UsbDevice {
 public:
  virtual ~UsbDevice() = default;

  // Bulk transfer on `pipe`. Returns 0 when done; non-zero when it failed or timed out.
  // `moved` receives the number of bytes moved, also on failure (0 when nothing moved).
  virtual int transfer(std::uint8_t pipe, Direction direction, std::uint8_t* buffer,
                       std::uint32_t length, std::uint32_t* moved, unsigned timeoutMs) = 0;

  // Writes `out` on `outPipe`, then reads up to `inLength` bytes from `inPipe` into `in`, each
  // waiting at most `timeoutMs`. A backend may put both on their way at once and wake its caller
  // once, when the read is done; the unit still sees the write before the read. When the write
  // fails the read does not count (and is withdrawn where it was already on its way).
  virtual ExchangeResult exchange(std::uint8_t outPipe, const std::uint8_t* out,
                                  std::uint32_t outLength, std::uint8_t inPipe, std::uint8_t* in,
                                  std::uint32_t inLength, unsigned timeoutMs) {
    ExchangeResult result;
    std::uint32_t written = 0;
    // A write only reads from its buffer.
    result.written = transfer(outPipe, Direction::Write, const_cast<std::uint8_t*>(out), outLength,
                              &written, timeoutMs);
    if (result.written != 0) {
      result.read = result.written;
      return result;
    }
    result.read = transfer(inPipe, Direction::Read, in, inLength, &result.received, timeoutMs);
    return result;
  }

  // Clears a halt (stall) on the pipe. The result is of no interest to callers.
  virtual void resetPipe(std::uint8_t pipe) = 0;

  // Ends the transfers waiting on this device now: each returns a failure at once instead of
  // waiting out its time-out. Later transfers run as usual. A device whose transfers never
  // wait has nothing to end.
  virtual void cancelTransfers() {}

  // Where the unit is and what its descriptor says of it; read when it was reached.
  virtual UnitDescription description() const { return {}; }

  // The order in which the bus reported the units: a unit reported later has a larger number
  // (0: never reported through the kit). Units are identified side by side, so this, not the
  // order their identifications end, tells which of two units is the newer.
  std::uint64_t arrival() const { return arrival_.load(std::memory_order_relaxed); }
  void setArrival(std::uint64_t order) { arrival_.store(order, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> arrival_{0};
};

using DeviceRef = std::shared_ptr<UsbDevice>;

}  // namespace pelmor::usbkit
