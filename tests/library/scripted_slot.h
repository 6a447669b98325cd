// A device slot holding a scripted unit, for tests of the command layer below the exports.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device_slot.h"
#include "fake_usb.h"

namespace pelmor::testing {

// A slot that holds only a unit and its command lock, as exchanges need.
struct SlotWith {
  explicit SlotWith(std::shared_ptr<ScriptedDevice> unit) : device(std::move(unit)) {
    slot.lock = std::make_unique<std::mutex>();
    slot.setDevice(device);
  }
  bool lockIsFree() {
    if (!slot.lock->try_lock()) return false;
    slot.lock->unlock();
    return true;
  }
  std::shared_ptr<ScriptedDevice> device;
  DeviceSlot slot;
};

// A unit that answers every command with `reply`.
inline std::shared_ptr<ScriptedDevice> answering(std::vector<std::uint8_t> reply) {
  return std::make_shared<ScriptedDevice>(
      [reply](const std::string&) -> std::optional<std::vector<std::uint8_t>> { return reply; });
}

}  // namespace pelmor::testing
