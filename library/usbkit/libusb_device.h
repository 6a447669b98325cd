// A unit reached through libusb: an open handle with interface 0 claimed.
#pragma once

#include <atomic>
#include <memory>

#include "libusb_session.h"
#include "usb_device.h"

namespace pelmor::usbkit {

// Threads: any number of transfer threads at once (libusb's synchronous calls are thread-safe
// and run their own event handling, so they never depend on the backend's event thread), and
// the backend's device thread, which marks the unit gone. The handle is closed when the last
// reference goes, on whichever thread drops it.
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

  // The unit was unplugged or its backend stopped: transfers fail at once from here on.
  void markGone() { gone_.store(true, std::memory_order_release); }

 private:
  const std::shared_ptr<LibusbSession> session_;  // keeps libusb alive under the handle
  libusb_device_handle* const handle_;
  std::atomic<bool> gone_{false};
};

}  // namespace pelmor::usbkit
