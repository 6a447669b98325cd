// The unit's standard USB descriptors, the one copy that every emulation presents (pelmor-gadget
// through GadgetFS, pelmor-redir over usbredir): a vendor-class device with one configuration
// of one interface and two bulk endpoints, OUT 0x01 and IN 0x82.
#pragma once

#include <array>
#include <cstdint>

#include "unit_identity.h"

namespace pelmor::sim {

inline constexpr std::uint8_t kDeviceDescriptorType = 1;
inline constexpr std::uint8_t kConfigurationDescriptorType = 2;
inline constexpr std::uint8_t kStringDescriptorType = 3;
inline constexpr std::uint8_t kInterfaceDescriptorType = 4;
inline constexpr std::uint8_t kEndpointDescriptorType = 5;
inline constexpr std::uint8_t kBulkTransfer = 2;
inline constexpr std::uint8_t kVendorClass = 0xFF;
inline constexpr std::uint8_t kConfigurationValue = 1;
inline constexpr std::uint8_t kOutEndpoint = usbkit::kPipeOut;
inline constexpr std::uint8_t kInEndpoint = usbkit::kPipeIn;
// Bulk packets at full and at high speed.
inline constexpr std::uint16_t kFullSpeedBulkPacket = 64;
inline constexpr std::uint16_t kHighSpeedBulkPacket = 512;

using DeviceDescriptor = std::array<std::uint8_t, 18>;
using EndpointDescriptor = std::array<std::uint8_t, 7>;
// The configuration with its interface and both endpoints, as GET_DESCRIPTOR hands it out.
using ConfigurationDescriptor = std::array<std::uint8_t, 32>;

namespace descriptor_bytes {
constexpr std::uint8_t low(std::uint16_t word) {
  return static_cast<std::uint8_t>(word & 0xFF);
}
constexpr std::uint8_t high(std::uint16_t word) {
  return static_cast<std::uint8_t>(word >> 8);
}
}  // namespace descriptor_bytes

// `serialIndex`: the string descriptor of the serial number; 0 where the emulation serves no
// strings.
constexpr DeviceDescriptor deviceDescriptor(std::uint8_t serialIndex = 0) {
  using descriptor_bytes::high;
  using descriptor_bytes::low;
  // clang-format off
  return {
      18, kDeviceDescriptorType,
      0x00, 0x02,                         // USB 2.0
      // Vendor class on the device too: only then does GadgetFS hand SET_CONFIGURATION to its
      // program, the moment to enable the endpoints.
      kVendorClass, 0, 0,
      64,                                 // ep0's packet
      low(usbkit::kVendorId), high(usbkit::kVendorId),
      low(usbkit::kProductId), high(usbkit::kProductId),
      0x00, 0x01,                         // device release 1.00
      0, 0,                               // no manufacturer or product string
      serialIndex,                        // the serial number's string, if any
      1,                                  // one configuration
  };
  // clang-format on
}

constexpr EndpointDescriptor endpointDescriptor(std::uint8_t address, std::uint16_t packet) {
  using descriptor_bytes::high;
  using descriptor_bytes::low;
  // clang-format off
  return {
      7, kEndpointDescriptorType, address, kBulkTransfer,
      low(packet), high(packet),
      0,                                  // bInterval: unused for bulk
  };
  // clang-format on
}

constexpr ConfigurationDescriptor configurationDescriptor(std::uint16_t bulkPacket) {
  const EndpointDescriptor out = endpointDescriptor(kOutEndpoint, bulkPacket);
  const EndpointDescriptor in = endpointDescriptor(kInEndpoint, bulkPacket);
  // clang-format off
  return {
      9, kConfigurationDescriptorType,
      32, 0,                              // total length, interface and endpoints included
      1,                                  // one interface
      kConfigurationValue,
      0,                                  // no string
      0xC0,                               // self-powered
      50,                                 // 100 mA
      // Interface 0: two endpoints, vendor class, no string.
      9, kInterfaceDescriptorType, 0, 0, 2, kVendorClass, 0, 0, 0,
      out[0], out[1], out[2], out[3], out[4], out[5], out[6],
      in[0], in[1], in[2], in[3], in[4], in[5], in[6],
  };
  // clang-format on
}

}  // namespace pelmor::sim
