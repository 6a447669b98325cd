// What every command on one unit does first, and how a failed library call is reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmorctl {

// Waits for the unit; prints "no unit with device ID N" and answers false when none answers
// (with the simulator's reason when it refused this process).
bool unitPresent(std::int16_t id);

// Why the simulator refused this process, in its own words ("too many clients ..."); empty
// when it did not.
std::optional<std::string> simulatorRefusal();

// Prints "pelmorctl: WHAT failed: MEANING" on standard error and answers the failure status.
int reportFailure(std::string_view what, int resultCode);

}  // namespace pelmorctl
