// A source of units: real USB through libusb, or the simulator bus.
#pragma once

#include "usb_device.h"

namespace pelmor::usbkit {

// Where a backend reports arrivals and departures. Calls may come from any backend thread;
// the receiver (UsbKit) queues them and runs the handlers on its own notification thread.
class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  virtual void deviceArrived(DeviceRef device) = 0;
  virtual void deviceLeft(const DeviceRef& device) = 0;
};

class UsbBackend {
 public:
  virtual ~UsbBackend() = default;

  // Starts watching. Reports every matching unit already present and every one plugged in
  // later. Returns false when the backend cannot work on this machine (no USB bus, ...);
  // a backend that reports false reports nothing.
  virtual bool start(BackendEvents& events) = 0;

  // Stops watching. When it returns, no further event is reported. Devices already handed
  // out stay valid objects; their transfers fail from here on.
  virtual void stop() = 0;
};

}  // namespace pelmor::usbkit
