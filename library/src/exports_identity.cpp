// PELMOR_Unit_Identity: where the registered unit is plugged in and what its descriptor says.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

#include "device_table.h"
#include "export_guard.h"
#include "pelmordrv.h"

using namespace pelmor;

namespace {

template <std::size_t N>
void copyText(char (&field)[N], const std::string& text) {
  const std::size_t length = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

}  // namespace

extern "C" {

PELMOR_API int16_t PELMOR_Unit_Identity(int16_t id, PELMOR_UnitIdentity* identity) {
  return guardExport([&] {
    DeviceSlot* slot = nullptr;
    const ResultCode result = CheckLoadedAndId(id, slot);
    if (result != kSuccess) return result;
    if (identity == nullptr || identity->size < sizeof identity->size) return kParameterError;
    PELMOR_UnitIdentity known{};
    {
      // The registration and what it displaced, as one view.
      std::lock_guard guard(library().tableLock);
      if (slot->present.load() == 0) return kNoDevice;
      const usbkit::DeviceRef device = slot->currentDevice();
      if (!device) return kNoDevice;
      const usbkit::UnitDescription description = device->description();
      known.bcd_device = description.bcdDevice;
      known.duplicate_id = slot->hasShadowed() ? 1 : 0;
      copyText(known.location, description.location);
      copyText(known.serial, description.serial);
    }
    // Only the fields that lie wholly within the caller's size: a text cut short would lack
    // its terminating NUL.
    const std::size_t size = identity->size;
    const auto fill = [&](std::size_t offset, std::size_t length) {
      if (offset + length > size) return;
      std::memcpy(reinterpret_cast<unsigned char*>(identity) + offset,
                  reinterpret_cast<const unsigned char*>(&known) + offset, length);
    };
    fill(offsetof(PELMOR_UnitIdentity, bcd_device), sizeof known.bcd_device);
    fill(offsetof(PELMOR_UnitIdentity, duplicate_id), sizeof known.duplicate_id);
    fill(offsetof(PELMOR_UnitIdentity, reserved), sizeof known.reserved);
    fill(offsetof(PELMOR_UnitIdentity, location), sizeof known.location);
    fill(offsetof(PELMOR_UnitIdentity, serial), sizeof known.serial);
    return kSuccess;
  });
}

}  // extern "C"
