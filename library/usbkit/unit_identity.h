// The unit's USB identity and its two bulk pipes: what the library matches and opens, and what
// every emulation of the unit (pelmor-gadget, pelmor-redir) presents.
#pragma once

#include <cstdint>

namespace pelmor::usbkit {

inline constexpr std::uint16_t kVendorId = 0x0BA0;
inline constexpr std::uint16_t kProductId = 0x001A;
inline constexpr std::uint8_t kPipeOut = 0x01;  // bulk OUT, endpoint 1
inline constexpr std::uint8_t kPipeIn = 0x82;   // bulk IN, endpoint 2

}  // namespace pelmor::usbkit
