/*
 * Keeps the table that maps device IDs to slots. An attaching unit is asked for its ID and entered
 * in the slot of that number, and a detach clears only the presence flag. The two checks turn a
 * caller's ID into its slot, and teardown stops the workers before releasing the kit.
 */
#include "device_table.h"

#include "command_transport.h"

namespace pelmor {
namespace {

std::mutex g_listenerGuard;
std::function<void()> g_registrationListener;  // guarded by g_listenerGuard

void notifyRegistrationListener() {
  // Held during the call, so the listener must not set a new listener: that would lock the same
  // mutex twice.
  std::lock_guard guard(g_listenerGuard);
  if (g_registrationListener) g_registrationListener();
}

}  // namespace

LibraryState::~LibraryState() {
  stopAllWorkers();
  kit.reset();
}

void LibraryState::stopAllWorkers() {
  // All flags are cleared before the first join, so the workers wind down together rather than one
  // after another.
  for (DeviceSlot& slot : table) slot.requestStop();
  for (DeviceSlot& slot : table) {
    if (const usbkit::DeviceRef unit = slot.currentDevice()) unit->cancelTransfers();
  }
  for (DeviceSlot& slot : table) {
    std::lock_guard turn(slot.lifecycle);
    slot.endWorker(std::chrono::milliseconds(0));
  }
}

LibraryState& library() {
  static LibraryState state;
  return state;
}

ResultCode CheckLoadedAndId(std::int16_t id, DeviceSlot*& slot) {
  LibraryState& lib = library();
  if (!lib.loaded.load()) return kNotLoaded;
  if (id < 0 || id >= kDeviceCount) return kParameterError;
  slot = &lib.table[static_cast<std::size_t>(id)];
  return kSuccess;
}

ResultCode CheckLoadedIdAndPresent(std::int16_t id, DeviceSlot*& slot) {
  const ResultCode result = CheckLoadedAndId(id, slot);
  if (result != kSuccess) return result;
  return slot->present.load() != 0 ? kSuccess : kNoDevice;
}

bool Attach_Callback(const usbkit::DeviceRef& device) {
  bool taken = false;
  {
    // The unit has no slot yet: its identification runs on a slot of its own.
    DeviceSlot probe;
    // Cmd_Exchange fails on a slot without a lock.
    probe.lock = std::make_unique<std::mutex>();
    probe.setDevice(device);
    device->resetPipe(usbkit::kPipeIn);
    const std::optional<std::uint8_t> id = Cmd_Identify(probe);
    // The table has 16 slots; a unit reporting a larger ID is not ours to drive.
    if (id && *id < kDeviceCount) {
      LibraryState& lib = library();
      std::lock_guard guard(lib.tableLock);
      DeviceSlot& slot = lib.table[*id];
      // Stored before the presence flag, so whoever sees the flag set finds this handle. A second
      // unit with the same ID replaces the first, whose later detach then matches no slot.
      slot.setDevice(device);
      slot.present.store(1);
      taken = true;
    }
  }
  notifyRegistrationListener();
  return taken;
}

void Detach_Callback(const usbkit::DeviceRef& device) {
  {
    LibraryState& lib = library();
    std::lock_guard guard(lib.tableLock);
    for (DeviceSlot& slot : lib.table) {
      if (slot.present.load() != 0 && slot.currentDevice() == device) slot.present.store(0);
    }
  }
  notifyRegistrationListener();
}

void setRegistrationListenerForTesting(std::function<void()> listener) {
  std::lock_guard guard(g_listenerGuard);
  g_registrationListener = std::move(listener);
}

}  // namespace pelmor
