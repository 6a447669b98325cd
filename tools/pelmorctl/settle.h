// Units register a moment after PELMOR_Load (the USB layer reports them and each is asked for
// its ID), so a one-shot tool waits for them instead of asking at once.
#pragma once

#include <bitset>
#include <cstdint>

namespace pelmorctl {

using PresentSet = std::bitset<16>;

PresentSet presentUnits();
// Waits until the present set has been the same for a quiet period, or a limit passes.
PresentSet waitForUnitsToSettle();
// Waits until a unit answers under `id`, up to a few seconds; false when none did.
bool waitForUnit(std::int16_t id);

}  // namespace pelmorctl
