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
  // Starts every backend. Returns null when none of them starts. Each arriving unit is
  // identified (the attach handler) on a short-lived thread of its own, so that a unit slow to
  // answer holds up no other; detach handlers run on the kit's notification thread and never
  // wait for an identification. Handlers of different units may thus run at once. A unit's
  // detach handler runs only after its attach handler returned true; one that leaves while
  // its attach handler runs gets its detach call as soon as that returns.
  static std::unique_ptr<UsbKit> start(EventHandlers handlers, BackendList backends);

  // Stops the backends and the notification thread; no handler runs after it returns.
  // Must not be called from a handler.
  virtual ~UsbKit() = default;

 protected:
  UsbKit() = default;
};

}  // namespace pelmor::usbkit
