#include "library_session.h"

#include "backend_factory.h"
#include "pelmordrv.h"
#include "simbus_backend.h"

namespace pelmorctl {

LibrarySession::LibrarySession(const std::optional<std::string>& busName) {
  if (busName) {
    pelmor::setBackendFactoryForTesting([name = *busName] {
      pelmor::usbkit::BackendList backends;
      backends.push_back(std::make_unique<pelmor::usbkit::SimbusBackend>(name));
      return backends;
    });
    replacedBackends_ = true;
  }
  PELMOR_Load();
}

LibrarySession::~LibrarySession() {
  PELMOR_Unload();
  if (replacedBackends_) pelmor::setBackendFactoryForTesting(nullptr);
}

}  // namespace pelmorctl
