// What every command on one unit does first, and how a failed library call is reported.
#pragma once

#include <cstdint>
#include <string_view>

namespace pelmorctl {

// Waits for the unit; prints "no unit with device ID N" and answers false when none answers.
bool unitPresent(std::int16_t id);

// Prints "pelmorctl: WHAT failed: MEANING" on standard error and answers the failure status.
int reportFailure(std::string_view what, int resultCode);

}  // namespace pelmorctl
