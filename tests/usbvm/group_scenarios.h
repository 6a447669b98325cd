// The guest scenarios of units wired together and of what identifies a unit, on the guest's
// real USB stack: a group of units recording on one unit's clock output, checked row by row,
// and each unit's bus path, serial number and release as the guest's libusb reads them.
//
// One thread (the scenario runner's).
#pragma once

#include <chrono>

#include "host_control.h"
#include "scenario_context.h"

namespace pelmor::usbvm {

// How long the group records before it is stopped: USBVM_GROUP_SECONDS of the environment
// (the guest's kernel command line sets it), else a few seconds.
std::chrono::seconds groupRecordingTime();

// Eight units (IDs 0 ... 7, labelled u1 ... u8) wired to unit 0's clock output record both
// channels for `duration` at 100 us, all fed the simulator's clock signal: every row of every
// unit must hold the same code, one tick after the row before, with the same count at the end.
// The units' wires and signals are back as the harness set them afterwards.
void groupOfEightOnOneClock(ScenarioContext& context, HostControl& control,
                            std::chrono::seconds duration);

// The same group with its last unit left off the wire (on its own external clock) for 1 s:
// its count and rows must differ from the others', the wired ones still agreeing.
void groupWithAUnitLeftUnwired(ScenarioContext& context, HostControl& control);

// Every registered unit's identity: "usb BUS-PORT[.PORT]" as the guest's kernel names the
// device, the serial number pelmor-redir gives it, bcdDevice 1.00; no two locations alike.
void identityOfEveryUnit(ScenarioContext& context);

}  // namespace pelmor::usbvm
