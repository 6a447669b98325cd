// Lets a guest scenario wait until the library has handled a number of attach or detach
// events, instead of polling PELMOR_Chk.
//
// The library's notification thread calls the listener; the scenario's thread waits. mutex_
// guards handled_.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pelmor::usbvm {

class RegistrationWatch {
 public:
  RegistrationWatch();  // installs itself as the library's registration listener
  ~RegistrationWatch();
  RegistrationWatch(const RegistrationWatch&) = delete;
  RegistrationWatch& operator=(const RegistrationWatch&) = delete;

  // The count now, to wait for more later.
  std::uint64_t handled() const;
  // Blocks until `more` events past `since` were handled; false at the safety net.
  bool waitFor(std::uint64_t since, std::uint64_t more);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t handled_ = 0;
};

}  // namespace pelmor::usbvm
