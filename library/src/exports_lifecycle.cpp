// PELMOR_Load, PELMOR_Unload and PELMOR_Chk: the library's start, end and presence query.
#include "backend_factory.h"
#include "device_table.h"
#include "export_guard.h"
#include "pelmordrv.h"

namespace pelmor {
namespace {

// Stops every worker (its slot must outlive it), ends the USB registration and releases what
// the slots own.
void releaseSlots(LibraryState& lib) {
  lib.stopAllWorkers();
  lib.kit.reset();  // no attach or detach handler runs after this
  std::lock_guard guard(lib.tableLock);
  for (DeviceSlot& slot : lib.table) {
    slot.present.store(0);
    slot.shadowed.clear();
    slot.setDevice(nullptr);
    slot.buffer.reset();
    slot.lock.reset();
  }
}

void load() {
  LibraryState& lib = library();
  // A second load while loaded would orphan running workers and the registration.
  if (lib.loaded.load()) return;
  try {
    for (DeviceSlot& slot : lib.table) {
      slot.present.store(0);
      slot.run.store(0);
      slot.setDevice(nullptr);
      slot.lock = std::make_unique<std::mutex>();
      slot.buffer = std::make_unique<CaptureBuffer>();
    }
    lib.kit = usbkit::UsbKit::start({Attach_Callback, Detach_Callback}, makeBackends());
  } catch (...) {
    lib.kit.reset();
  }
  if (!lib.kit) {
    releaseSlots(lib);
    return;
  }
  lib.loaded.store(true);
}

void unload() {
  LibraryState& lib = library();
  if (!lib.loaded.load()) return;
  lib.loaded.store(false);
  releaseSlots(lib);
}

}  // namespace
}  // namespace pelmor

using namespace pelmor;

extern "C" {

PELMOR_API void PELMOR_Load(void) {
  try {
    load();
  } catch (...) {
  }
}

PELMOR_API void PELMOR_Unload(void) {
  try {
    unload();
  } catch (...) {
  }
}

PELMOR_API int16_t PELMOR_Chk(int16_t id) {
  return guardExport([&] {
    DeviceSlot* slot = nullptr;
    return CheckLoadedIdAndPresent(id, slot);
  });
}

}  // extern "C"
