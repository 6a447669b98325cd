#include "device_table.h"

#include <pthread.h>

#include <vector>

#include "command_transport.h"

namespace pelmor {
namespace {

// Set once by library(); replaced by null in a child of fork().
std::atomic<LibraryState*> g_state{nullptr};
// What a child of fork() inherited, most recent first. Written only in the child's fork
// handler, while the child has no other thread.
LibraryState* g_inherited = nullptr;

// Runs in the child of fork(), on its only thread, before fork() returns there. Takes no lock
// and touches nothing of the parent's state but the link that keeps it reachable.
void leaveParentsStateInChild() {
  LibraryState* const parents = g_state.exchange(nullptr);
  if (parents == nullptr) return;
  parents->inherited = g_inherited;
  g_inherited = parents;
}

// Installs the fork handler when the library is loaded into the process; at exit stops the
// recording workers of the current state, if there is one. The shared object is never
// unmapped (see its link options), so this destructor runs at process exit only.
struct ProcessHooks {
  ProcessHooks() { (void)pthread_atfork(nullptr, nullptr, &leaveParentsStateInChild); }
  ~ProcessHooks() {
    if (LibraryState* const state = g_state.load()) state->stopAllWorkers();
  }
  ProcessHooks(const ProcessHooks&) = delete;
  ProcessHooks& operator=(const ProcessHooks&) = delete;
};
const ProcessHooks g_processHooks;

void notifyRegistrationListener() {
  LibraryState& lib = library();
  std::lock_guard guard(lib.listenerGuard);
  if (lib.registrationListener) lib.registrationListener();
}

}  // namespace

void LibraryState::stopAllWorkers() {
  for (DeviceSlot& slot : table) slot.requestStop();
  for (DeviceSlot& slot : table) {
    if (const usbkit::DeviceRef unit = slot.currentDevice()) unit->cancelTransfers();
  }
  for (DeviceSlot& slot : table) {
    std::lock_guard turn(slot.lifecycle);
    // Again under the lock: a start that held it above may have set the flag anew.
    slot.requestStop();
    slot.endWorker(std::chrono::milliseconds(0));
  }
}

LibraryState& library() {
  LibraryState* state = g_state.load();
  if (state != nullptr) return *state;
  // Two first calls at once: one state wins, the other is released before anyone saw it.
  auto fresh = std::make_unique<LibraryState>();
  if (g_state.compare_exchange_strong(state, fresh.get())) return *fresh.release();
  return *state;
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
    probe.lock = std::make_unique<std::mutex>();
    probe.setDevice(device);
    device->resetPipe(usbkit::kPipeIn);
    const std::optional<std::uint8_t> id = Cmd_Identify(probe);
    // The table has 16 slots; a unit reporting a larger ID is not ours to drive.
    if (id && *id < kDeviceCount) {
      LibraryState& lib = library();
      std::lock_guard guard(lib.tableLock);
      DeviceSlot& slot = lib.table[*id];
      std::erase_if(slot.shadowed, [&](const std::weak_ptr<usbkit::UsbDevice>& other) {
        const usbkit::DeviceRef held = other.lock();
        return !held || held == device;
      });
      // The unit that arrived last is addressed; the other is remembered while it stays. The
      // newer one may have ended its identification first.
      const usbkit::DeviceRef current = slot.currentDevice();
      const bool held = slot.present.load() != 0 && current && current != device;
      if (held && current->arrival() > device->arrival()) {
        slot.shadowed.push_back(device);
      } else {
        if (held) slot.shadowed.push_back(current);
        slot.setDevice(device);
        slot.present.store(1);
      }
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
      std::erase_if(slot.shadowed, [&](const std::weak_ptr<usbkit::UsbDevice>& other) {
        const usbkit::DeviceRef held = other.lock();
        return !held || held == device;
      });
    }
  }
  notifyRegistrationListener();
}

void setRegistrationListenerForTesting(std::function<void()> listener) {
  LibraryState& lib = library();
  std::lock_guard guard(lib.listenerGuard);
  lib.registrationListener = std::move(listener);
}

}  // namespace pelmor
