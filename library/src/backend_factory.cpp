#include "backend_factory.h"

#include <mutex>

#include "libusb_backend.h"
#include "simbus_backend.h"
#include "simbus_socket.h"

namespace pelmor {
namespace {

std::mutex g_factoryGuard;

// Guarded by g_factoryGuard. Never destroyed, like the rest of the library's process-wide
// state: a load on another thread while the process exits still finds it.
BackendFactory& testFactory() {
  static BackendFactory* const factory = new BackendFactory;
  return *factory;
}

}  // namespace

usbkit::BackendList makeBackends() {
  {
    std::lock_guard guard(g_factoryGuard);
    if (testFactory()) return testFactory()();
  }
  usbkit::BackendList backends;
  backends.push_back(std::make_unique<usbkit::LibusbBackend>());
  backends.push_back(std::make_unique<usbkit::SimbusBackend>(simbus::defaultBusName()));
  return backends;
}

void setBackendFactoryForTesting(BackendFactory factory) {
  std::lock_guard guard(g_factoryGuard);
  testFactory() = std::move(factory);
}

}  // namespace pelmor
