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

// Never destroyed (see library()): its members stay usable until the process has ended.
struct LibraryState {
  std::atomic<bool> loaded{false};
  // The USB registration; set while loaded.
  std::unique_ptr<usbkit::UsbKit> kit;
  // Held by the attach and detach handlers around a change of a slot's registration.
  std::mutex tableLock;
  std::array<DeviceSlot, kDeviceCount> table;

  // Called after every attach or detach handler has finished (tests only).
  std::mutex listenerGuard;
  std::function<void()> registrationListener;  // guarded by listenerGuard

  // In a child of fork(): the state that the parent had when it forked, and so on up, kept
  // only so that it stays reachable; nothing reads it.
  LibraryState* inherited = nullptr;

  // Ends every recording worker promptly: clears the run flags, then ends the transfers the
  // workers wait on (nothing is left to read their samples), and waits for each to end. The
  // worker of a start that another thread makes meanwhile is ended too; a start that comes after
  // this has passed its unit runs on.
  void stopAllWorkers();
};

// The process's state, created on first use. It is never destroyed: a thread that is still
// inside a call when another one exits the process keeps a sound state under it to the end, and
// the operating system takes back its memory, handles and sockets. At exit only the recording
// workers are stopped, so that no worker polls a unit while the process goes away.
//
// A child of fork() does not share it: its copy belongs to the parent (locks that parent
// threads may have held at the fork, the parent's threads, USB handles and sockets), so the
// child leaves that copy untouched and gets a fresh state that is not loaded. Its exit and
// PELMOR_Unload then find nothing to do, and its own PELMOR_Load starts a registration of its
// own.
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
