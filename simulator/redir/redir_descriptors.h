// What a unit presents on a usbredir connection: its standard descriptors, read by the guest's
// USB stack through control transfers, and the summaries the usbredir protocol sends ahead of
// them (the device, its one interface, its endpoints). A high-speed device: bulk OUT 0x01 and
// bulk IN 0x82 of 512-byte packets, the same identity pelmor-gadget presents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <usbredirproto.h>

#include "unit_descriptors.h"

namespace pelmor::redir {

using sim::kConfigurationValue;
using sim::kInEndpoint;
using sim::kOutEndpoint;
using sim::kVendorClass;
using usbkit::kProductId;
using usbkit::kVendorId;
inline constexpr std::uint16_t kBulkPacket = sim::kHighSpeedBulkPacket;

// The answer to GET_DESCRIPTOR (`value` as the request carries it: type in the high byte,
// index in the low byte), cut to `length`. Empty when the unit has no such descriptor (the
// request then stalls, as on a real unit). A unit with a `serial` offers two strings: the
// language list (index 0: US English) and the serial number at kSerialIndex, in any language
// asked for; without one it offers no strings.
std::optional<std::vector<std::uint8_t>> standardDescriptor(std::uint16_t value,
                                                            std::uint16_t length,
                                                            std::string_view serial = {});
inline constexpr std::uint8_t kSerialIndex = 3;
// The longest serial a string descriptor holds (its length is one byte, two bytes a character).
inline constexpr std::size_t kMaxSerialLength = 126;

usb_redir_device_connect_header deviceConnectInfo();
usb_redir_interface_info_header interfaceInfo();
usb_redir_ep_info_header endpointInfo();

}  // namespace pelmor::redir
