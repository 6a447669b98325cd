// Units register a moment after PELMOR_Load (the USB layer reports them and each is asked for
// its ID), so a one-shot tool waits until the set of present units stops changing.
#pragma once

#include <bitset>

namespace pelmorctl {

using PresentSet = std::bitset<16>;

PresentSet presentUnits();
// Waits until the present set has been the same for a quiet period, or a limit passes.
PresentSet waitForUnitsToSettle();

}  // namespace pelmorctl
