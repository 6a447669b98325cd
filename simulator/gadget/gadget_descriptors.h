// The descriptors that GadgetFS wants written before it presents a device: the device and its
// one configuration (one vendor-class interface with bulk OUT 0x01 and bulk IN 0x82) at full and
// high speed, and each endpoint's own descriptors once the host has configured the device.
#pragma once

#include <cstdint>
#include <vector>

#include "unit_descriptors.h"

namespace pelmor::gadget {

using sim::kConfigurationValue;
using sim::kFullSpeedBulkPacket;
using sim::kHighSpeedBulkPacket;
using sim::kInEndpoint;
using sim::kOutEndpoint;
using usbkit::kProductId;
using usbkit::kVendorId;

// Written once to the controller's file (for instance /dev/gadget/dummy_udc): tag 0, the
// full-speed configuration, the high-speed configuration, the device descriptor.
std::vector<std::uint8_t> controllerSetup();

// Written once to an endpoint's file to enable it: tag 1, its full- and high-speed descriptors.
std::vector<std::uint8_t> endpointSetup(std::uint8_t address);

}  // namespace pelmor::gadget
