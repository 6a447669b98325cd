#include "registration_watch.h"

#include <chrono>

#include "device_table.h"

namespace pelmor::usbvm {

RegistrationWatch::RegistrationWatch() {
  setRegistrationListenerForTesting([this] {
    {
      std::lock_guard lock(mutex_);
      ++handled_;
    }
    changed_.notify_all();
  });
}

RegistrationWatch::~RegistrationWatch() {
  setRegistrationListenerForTesting({});
}

std::uint64_t RegistrationWatch::handled() const {
  std::lock_guard lock(mutex_);
  return handled_;
}

bool RegistrationWatch::waitFor(std::uint64_t since, std::uint64_t more) {
  std::unique_lock lock(mutex_);
  // Only a safety net: udev in the emulated guest reports within a second or two.
  return changed_.wait_for(lock, std::chrono::seconds(60),
                           [&] { return handled_ >= since + more; });
}

}  // namespace pelmor::usbvm
