// The library's entry to USB: registration with every backend and the notification thread
// on which the attach and detach handlers run.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "usb_backend.h"

namespace pelmor::usbkit {

struct EventHandlers {
  // Returns true when the library takes the unit. A unit not taken gets no detach call.
  std::function<bool(const DeviceRef&)> attach;
  std::function<void(const DeviceRef&)> detach;
};

using BackendList = std::vector<std::unique_ptr<UsbBackend>>;

class UsbKit {
 public:
  // Starts every backend. Returns null when none of them starts. The handlers run one at a
  // time, in the order the events arrived, on the kit's notification thread.
  static std::unique_ptr<UsbKit> start(EventHandlers handlers, BackendList backends);

  // Stops the backends and the notification thread; no handler runs after it returns.
  // Must not be called from a handler.
  virtual ~UsbKit() = default;

 protected:
  UsbKit() = default;
};

}  // namespace pelmor::usbkit
