// What a second process finds when it tries to claim the units on the bus: the check that a
// library declined a unit and let it go. It runs as its own process (the scenario program
// started again), as another program on the user's machine would.
#pragma once

namespace pelmor::usbvm {

// The argument that makes the scenario program run the probe instead of the scenarios.
inline constexpr const char* kClaimProbeArgument = "--claim-probe";

// Opens every 0BA0:001A device and tries to claim its interface; prints
// "claimable N busy M other K" and returns 0 (1 when libusb cannot start).
int runClaimProbe();

}  // namespace pelmor::usbvm
