// A unit reached through libusb: an open handle with interface 0 claimed.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "libusb_session.h"
#include "spare_transfers.h"
#include "usb_device.h"

namespace pelmor::usbkit {

struct Completion;

// Threads: any number of transfer threads at once (each submits its transfers and sleeps until
// the session's event thread has completed them: a completion wakes only the thread it belongs
// to), any thread that cancels, and the backend's device thread, which marks the unit gone. The
// handle is closed when the last reference goes, on whichever thread drops it.
class LibusbDevice final : public UsbDevice {
 public:
  // Takes over `handle` with interface 0 already claimed.
  LibusbDevice(std::shared_ptr<LibusbSession> session, libusb_device_handle* handle,
               UnitDescription description = {});
  ~LibusbDevice() override;
  LibusbDevice(const LibusbDevice&) = delete;
  LibusbDevice& operator=(const LibusbDevice&) = delete;

  // Non-zero results are libusb error codes.
  int transfer(std::uint8_t pipe, Direction direction, std::uint8_t* buffer, std::uint32_t length,
               std::uint32_t* moved, unsigned timeoutMs) override;
  // The write and the read go out together; a write that fails cancels the read.
  ExchangeResult exchange(std::uint8_t outPipe, const std::uint8_t* out, std::uint32_t outLength,
                          std::uint8_t inPipe, std::uint8_t* in, std::uint32_t inLength,
                          unsigned timeoutMs) override;
  void resetPipe(std::uint8_t pipe) override;
  void cancelTransfers() override;
  UnitDescription description() const override { return description_; }

  // The unit was unplugged or its backend stopped: transfers fail at once from here on, the
  // waiting ones included.
  void markGone();

 private:
  void fill(libusb_transfer* transfer, std::uint8_t pipe, std::uint8_t* buffer,
            std::uint32_t length, Completion& completion, unsigned timeoutMs);
  // Submits `first` (and `second`, when given, right behind it) and waits until both have
  // completed. Returns the first's result; `secondResult` receives the second's.
  int run(Completion& completion, libusb_transfer* first, libusb_transfer* second,
          std::uint32_t* firstMoved, int* secondResult);

  const std::shared_ptr<LibusbSession> session_;  // keeps libusb alive under the handle
  const UnitDescription description_;
  libusb_device_handle* const handle_;
  std::atomic<bool> gone_{false};
  // The runs with submitted transfers, linked through their Completions. A run leaves the list
  // before its transfers are reused or freed, so a cancel never touches one of another run.
  std::mutex inFlightGuard_;
  Completion* inFlight_ = nullptr;  // guarded by inFlightGuard_
  SpareTransfers spares_;
};

}  // namespace pelmor::usbkit
