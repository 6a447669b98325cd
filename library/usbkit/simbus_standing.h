// How the simulator bus last answered this process: found and serving, not found, or refusing
// it and why. The library's clients may ask for it, so that "no units" can be told apart from
// "the simulator would not have us".
//
// Process-wide; any thread may read it, the simulator backend's session thread writes it.
#pragma once

#include <cstdint>
#include <string>

namespace pelmor::usbkit {

enum class SimbusStanding : std::uint8_t {
  NotFound,   // no simulator listens at the bus address (or none was looked for yet)
  Connected,  // a simulator serves this process
  Refused,    // a simulator is there but refused this process; the reason says why
};

struct SimbusState {
  SimbusStanding standing = SimbusStanding::NotFound;
  std::string reason;  // in words, for Refused
};

void recordSimbusState(SimbusStanding standing, std::string reason = {});
SimbusState simbusState();

}  // namespace pelmor::usbkit
