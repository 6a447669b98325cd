#include "redir_descriptors.h"

#include <algorithm>
#include <array>

namespace pelmor::redir {
namespace {

// USB descriptors carry 16-bit fields low byte first: the packet size 512 (0x0200) becomes 0x00,
// 0x02.
constexpr std::uint8_t lowByte(std::uint16_t word) {
  return static_cast<std::uint8_t>(word & 0xFF);
}
constexpr std::uint8_t highByte(std::uint16_t word) {
  return static_cast<std::uint8_t>(word >> 8);
}

// Returns the shorter of the table and the requested length: 9 bytes of the configuration give
// just its header, and 255 bytes of the device descriptor give 18.
template <std::size_t N>
std::vector<std::uint8_t> cut(const std::array<std::uint8_t, N>& bytes, std::uint16_t length) {
  return {bytes.begin(), bytes.begin() + std::min<std::size_t>(N, length)};
}

// usbredir numbers endpoints 0..31: OUT endpoints first, then IN (0x80 | n at 16 + n).
constexpr int endpointSlot(std::uint8_t address) {
  // For 0x82, 0x80 >> 3 is 16 and the low bits add 2, giving slot 18; 0x01 stays at slot 1.
  return ((address & 0x80) >> 3) | (address & 0x0F);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> standardDescriptor(std::uint16_t value,
                                                            std::uint16_t length,
                                                            std::string_view serial) {
  const std::uint8_t type = highByte(value);
  const std::uint8_t index = lowByte(value);
  const bool strings = !serial.empty();
  if (type == sim::kDeviceDescriptorType && index == 0) {
    return cut(sim::deviceDescriptor(strings ? kSerialIndex : 0), length);
  }
  if (type == sim::kConfigurationDescriptorType && index == 0) {
    return cut(sim::configurationDescriptor(kBulkPacket), length);
  }
  if (type == sim::kStringDescriptorType && strings && index == 0) {
    return cut(std::array<std::uint8_t, 4>{4, sim::kStringDescriptorType, 0x09, 0x04}, length);
  }
  if (type == sim::kStringDescriptorType && strings && index == kSerialIndex) {
    // UTF-16LE of an ASCII serial.
    const std::size_t characters = std::min(serial.size(), kMaxSerialLength);
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + 2 * characters),
                                    sim::kStringDescriptorType};
    for (std::size_t i = 0; i < characters; ++i) {
      bytes.push_back(static_cast<std::uint8_t>(serial[i]));
      bytes.push_back(0);
    }
    bytes.resize(std::min<std::size_t>(bytes.size(), length));
    return bytes;
  }
  return std::nullopt;  // no other strings and no other-speed descriptors: the unit has none
}

usb_redir_device_connect_header deviceConnectInfo() {
  usb_redir_device_connect_header info{};
  info.speed = usb_redir_speed_high;
  info.device_class = kVendorClass;
  info.vendor_id = kVendorId;
  info.product_id = kProductId;
  info.device_version_bcd = 0x0100;
  return info;
}

usb_redir_interface_info_header interfaceInfo() {
  usb_redir_interface_info_header info{};
  info.interface_count = 1;
  info.interface[0] = 0;
  info.interface_class[0] = kVendorClass;
  return info;
}

usb_redir_ep_info_header endpointInfo() {
  usb_redir_ep_info_header info{};
  // Unused slots must be marked explicitly, since a zeroed type would read as a control endpoint.
  std::fill(std::begin(info.type), std::end(info.type), usb_redir_type_invalid);
  info.type[0] = usb_redir_type_control;
  // Endpoint 0 works in both directions, so it fills the OUT slot 0 and the IN slot 16.
  info.type[16] = usb_redir_type_control;
  info.max_packet_size[0] = 64;
  info.max_packet_size[16] = 64;
  for (const std::uint8_t address : {kOutEndpoint, kInEndpoint}) {
    const int slot = endpointSlot(address);
    info.type[slot] = usb_redir_type_bulk;
    info.interface[slot] = 0;
    info.max_packet_size[slot] = kBulkPacket;
  }
  return info;
}

}  // namespace pelmor::redir
