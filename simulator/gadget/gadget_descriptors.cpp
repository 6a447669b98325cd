#include "gadget_descriptors.h"

namespace pelmor::gadget {
namespace {

constexpr std::uint8_t kDeviceType = 1;
constexpr std::uint8_t kConfigurationType = 2;
constexpr std::uint8_t kInterfaceType = 4;
constexpr std::uint8_t kEndpointType = 5;
constexpr std::uint8_t kBulk = 2;
constexpr std::uint8_t kVendorClass = 0xFF;
constexpr std::uint8_t kConfigurationLength = 9;
constexpr std::uint8_t kInterfaceLength = 9;
constexpr std::uint8_t kEndpointLength = 7;
// GadgetFS tells the two kinds of writes apart by this leading word.
constexpr std::uint32_t kControllerTag = 0;
constexpr std::uint32_t kEndpointTag = 1;

void putWord(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void putTag(std::vector<std::uint8_t>& out, std::uint32_t tag) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(tag >> shift));
  }
}

void putEndpoint(std::vector<std::uint8_t>& out, std::uint8_t address, std::uint16_t packet) {
  out.insert(out.end(), {kEndpointLength, kEndpointType, address, kBulk});
  putWord(out, packet);
  out.push_back(0);  // bInterval: unused for bulk
}

void putConfiguration(std::vector<std::uint8_t>& out, std::uint16_t packet) {
  const std::uint16_t total = kConfigurationLength + kInterfaceLength + 2 * kEndpointLength;
  out.insert(out.end(), {kConfigurationLength, kConfigurationType});
  putWord(out, total);
  // One interface, no string, self-powered, 100 mA.
  out.insert(out.end(), {1, kConfigurationValue, 0, 0xC0, 50});
  out.insert(out.end(), {kInterfaceLength, kInterfaceType, 0, 0, 2, kVendorClass, 0, 0, 0});
  putEndpoint(out, kOutEndpoint, packet);
  putEndpoint(out, kInEndpoint, packet);
}

}  // namespace

std::vector<std::uint8_t> controllerSetup() {
  std::vector<std::uint8_t> out;
  putTag(out, kControllerTag);
  putConfiguration(out, kFullSpeedBulkPacket);
  putConfiguration(out, kHighSpeedBulkPacket);
  out.insert(out.end(), {18, kDeviceType});
  putWord(out, 0x0200);  // USB 2.0
  // Vendor class on the device too: only then does GadgetFS hand SET_CONFIGURATION to us, the
  // moment to enable the endpoints. ep0's packet size is filled in by GadgetFS.
  out.insert(out.end(), {kVendorClass, 0, 0, 64});
  putWord(out, kVendorId);
  putWord(out, kProductId);
  putWord(out, 0x0100);                 // device release 1.00
  out.insert(out.end(), {0, 0, 0, 1});  // no strings, one configuration
  return out;
}

std::vector<std::uint8_t> endpointSetup(std::uint8_t address) {
  std::vector<std::uint8_t> out;
  putTag(out, kEndpointTag);
  putEndpoint(out, address, kFullSpeedBulkPacket);
  putEndpoint(out, address, kHighSpeedBulkPacket);
  return out;
}

}  // namespace pelmor::gadget
