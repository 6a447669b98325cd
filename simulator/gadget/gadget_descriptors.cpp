#include "gadget_descriptors.h"

namespace pelmor::gadget {
namespace {

// GadgetFS tells the two kinds of writes apart by this leading word.
constexpr std::uint32_t kControllerTag = 0;
constexpr std::uint32_t kEndpointTag = 1;

void putTag(std::vector<std::uint8_t>& out, std::uint32_t tag) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(tag >> shift));
  }
}

template <typename Bytes>
void put(std::vector<std::uint8_t>& out, const Bytes& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<std::uint8_t> controllerSetup() {
  std::vector<std::uint8_t> out;
  putTag(out, kControllerTag);
  put(out, sim::configurationDescriptor(kFullSpeedBulkPacket));
  put(out, sim::configurationDescriptor(kHighSpeedBulkPacket));
  // ep0's packet size in it is filled in by GadgetFS.
  put(out, sim::deviceDescriptor());
  return out;
}

std::vector<std::uint8_t> endpointSetup(std::uint8_t address) {
  std::vector<std::uint8_t> out;
  putTag(out, kEndpointTag);
  put(out, sim::endpointDescriptor(address, kFullSpeedBulkPacket));
  put(out, sim::endpointDescriptor(address, kHighSpeedBulkPacket));
  return out;
}

}  // namespace pelmor::gadget
