#include "registration_watch.h"

#include "device_table.h"

namespace pelmor::testing {

RegistrationWatch::RegistrationWatch() {
  setRegistrationListenerForTesting([this] {
    std::lock_guard lock(mutex_);
    ++handled_;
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

bool RegistrationWatch::waitForHandled(std::uint64_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kSafetyNet, [&] { return handled_ >= count; });
}

}  // namespace pelmor::testing
