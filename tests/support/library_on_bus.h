// The library, loaded in the test's own process, reaching units only on one simulator bus.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "registration_watch.h"
#include "usb_backend.h"

namespace pelmor::testing {

// Wraps the simulator backend before the library gets it (one that counts transfers, say).
using BackendWrap =
    std::function<std::unique_ptr<usbkit::UsbBackend>(std::unique_ptr<usbkit::UsbBackend>)>;

// From the next PELMOR_Load on, the library's only backend is the simulator at `busName`.
void useSimulatorBus(const std::string& busName, BackendWrap wrap = {});
// Gives the library its usual backends again.
void forgetSimulatorBus();

// useSimulatorBus, PELMOR_Load, and a wait until `units` attach handlers have finished
// (counted by `watch`, which must exist before the load). False when they did not within the
// watch's safety net.
bool loadLibraryOn(const std::string& busName, RegistrationWatch& watch, int units,
                   BackendWrap wrap = {});

}  // namespace pelmor::testing
