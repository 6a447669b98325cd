/*
 * Chooses the list of USB backends: a factory set by a test wins, otherwise libusb comes first and
 * the simulator bus second.
 */
#include "backend_factory.h"

#include <mutex>

#include "libusb_backend.h"
#include "simbus_backend.h"
#include "simbus_socket.h"

namespace pelmor {
namespace {

std::mutex g_factoryGuard;
BackendFactory g_testFactory;  // guarded by g_factoryGuard

}  // namespace

usbkit::BackendList makeBackends() {
  {
    std::lock_guard guard(g_factoryGuard);
    // Runs with the mutex held, so a test factory must not call setBackendFactoryForTesting
    // itself.
    if (g_testFactory) return g_testFactory();
  }
  usbkit::BackendList backends;
  backends.push_back(std::make_unique<usbkit::LibusbBackend>());
  backends.push_back(std::make_unique<usbkit::SimbusBackend>(simbus::defaultBusName()));
  return backends;
}

void setBackendFactoryForTesting(BackendFactory factory) {
  std::lock_guard guard(g_factoryGuard);
  g_testFactory = std::move(factory);
}

}  // namespace pelmor
