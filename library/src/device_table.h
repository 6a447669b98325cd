// The process-wide state: whether the library is loaded, the registration lock and the 16 slots.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "device_slot.h"
#include "result_code.h"
#include "usb_kit.h"

namespace pelmor {

struct LibraryState {
  // A client may exit without PELMOR_Unload while workers run: they are stopped before the
  // slots they use go away.
  ~LibraryState();

  std::atomic<bool> loaded{false};
  // The USB registration; set while loaded.
  std::unique_ptr<usbkit::UsbKit> kit;
  // Held by the attach and detach handlers around a change of a slot's registration.
  std::mutex tableLock;
  std::array<DeviceSlot, kDeviceCount> table;

  // Ends every recording worker promptly: clears the run flags, then ends the transfers the
  // workers wait on (nothing is left to read their samples), and waits for each to end.
  void stopAllWorkers();
};

LibraryState& library();

// The checks that open most exports: 2 when not loaded, 8 for an ID outside 0..15. On success
// `slot` points at the ID's slot.
ResultCode CheckLoadedAndId(std::int16_t id, DeviceSlot*& slot);
// As above, then 6 when no unit is registered under the ID.
ResultCode CheckLoadedIdAndPresent(std::int16_t id, DeviceSlot*& slot);

// Called by the USB layer on its notification thread.
bool Attach_Callback(const usbkit::DeviceRef& device);
void Detach_Callback(const usbkit::DeviceRef& device);

// Called after every attach or detach handler has finished, so that tests can wait for a
// registration to take effect instead of polling.
void setRegistrationListenerForTesting(std::function<void()> listener);

}  // namespace pelmor
