// Real units through libusb-1.0: hot-plug watching of vendor 0x0BA0 / product 0x001A, the units
// already plugged in included.
#pragma once

#include <memory>

#include "usb_backend.h"

namespace pelmor::usbkit {

// start and stop come from one owner thread. Internally the backend runs two threads of its
// own: an event thread that runs libusb's event handling (where libusb calls the hot-plug
// callback, which only queues), and a device thread that opens and claims arriving units and
// reports arrivals and departures in the order libusb gave them.
class LibusbBackend final : public UsbBackend {
 public:
  LibusbBackend();
  ~LibusbBackend() override;
  LibusbBackend(const LibusbBackend&) = delete;
  LibusbBackend& operator=(const LibusbBackend&) = delete;

  // False, quietly, when libusb cannot start here or has no hot-plug support.
  bool start(BackendEvents& events) override;
  void stop() override;

 private:
  struct Running;  // keeps libusb out of this header
  std::unique_ptr<Running> running_;
};

}  // namespace pelmor::usbkit
