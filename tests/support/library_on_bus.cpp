#include "library_on_bus.h"

#include "backend_factory.h"
#include "pelmordrv.h"
#include "simbus_backend.h"
#include "usb_kit.h"

namespace pelmor::testing {

void useSimulatorBus(const std::string& busName, BackendWrap wrap) {
  setBackendFactoryForTesting([busName, wrap = std::move(wrap)] {
    std::unique_ptr<usbkit::UsbBackend> backend = std::make_unique<usbkit::SimbusBackend>(busName);
    if (wrap) backend = wrap(std::move(backend));
    usbkit::BackendList list;
    list.push_back(std::move(backend));
    return list;
  });
}

void forgetSimulatorBus() {
  setBackendFactoryForTesting(nullptr);
}

bool loadLibraryOn(const std::string& busName, RegistrationWatch& watch, int units,
                   BackendWrap wrap) {
  const std::uint64_t before = watch.handled();
  useSimulatorBus(busName, std::move(wrap));
  PELMOR_Load();
  return watch.waitFor(before, static_cast<std::uint64_t>(units));
}

}  // namespace pelmor::testing
