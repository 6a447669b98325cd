// A unit reached through libusb: an open handle with interface 0 claimed.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "libusb_session.h"
#include "usb_device.h"

namespace pelmor::usbkit {

// Threads: any number of transfer threads at once (each submits its transfer and runs libusb's
// event handling until it completes, as libusb's synchronous calls do, so it never depends on
// the backend's event thread), any thread that cancels, and the backend's device thread, which
// marks the unit gone. The handle is closed when the last reference goes, on whichever thread
// drops it.
class LibusbDevice final : public UsbDevice {
 public:
  // Takes over `handle` with interface 0 already claimed.
  LibusbDevice(std::shared_ptr<LibusbSession> session, libusb_device_handle* handle);
  ~LibusbDevice() override;
  LibusbDevice(const LibusbDevice&) = delete;
  LibusbDevice& operator=(const LibusbDevice&) = delete;

  // Non-zero results are libusb error codes.
  int transfer(std::uint8_t pipe, Direction direction, std::uint8_t* buffer, std::uint32_t length,
               std::uint32_t* moved, unsigned timeoutMs) override;
  void resetPipe(std::uint8_t pipe) override;
  void cancelTransfers() override;

  // The unit was unplugged or its backend stopped: transfers fail at once from here on, the
  // waiting ones included.
  void markGone();

 private:
  const std::shared_ptr<LibusbSession> session_;  // keeps libusb alive under the handle
  libusb_device_handle* const handle_;
  std::atomic<bool> gone_{false};
  // Submitted transfers not yet completed. A transfer is freed by its own thread only after it
  // left this set, so a cancel never touches a freed one.
  std::mutex inFlightGuard_;
  std::unordered_set<libusb_transfer*> inFlight_;  // guarded by inFlightGuard_
};

}  // namespace pelmor::usbkit
