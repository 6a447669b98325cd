// Which USB backends PELMOR_Load starts: real units through libusb and simulated ones through
// pelmor-sim. Tests put their own in place.
#pragma once

#include <functional>

#include "usb_kit.h"

namespace pelmor {

using BackendFactory = std::function<usbkit::BackendList()>;

usbkit::BackendList makeBackends();

// Replaces the default backends until called again with an empty function.
void setBackendFactoryForTesting(BackendFactory factory);

}  // namespace pelmor
