/*
 * Checks the byte blocks that controllerSetup() and endpointSetup() build, field by field at fixed
 * offsets, with wordAt reading the two-byte fields. Each configuration block is walked by the
 * length byte of its own descriptors, so a wrong length shows up as a wrong type byte further on
 * or in the end check.
 */
#include "gadget_descriptors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pelmor::gadget {
namespace {

std::uint16_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  // Low byte first, as USB descriptors store words: 0x00, 0x02 gives 512. Nothing checks the
  // range, so at + 1 must lie inside the vector.
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Walks one configuration's descriptors and checks that they chain and carry the two pipes.
void expectConfiguration(const std::vector<std::uint8_t>& bytes, std::size_t at,
                         std::uint16_t packet) {
  // A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_EQ(bytes[at + 1], 2) << "configuration descriptor";
  const std::uint16_t total = wordAt(bytes, at + 2);
  // 32 is 9 for the configuration, 9 for the interface and 7 for each of two endpoints.
  ASSERT_EQ(total, 32);
  EXPECT_EQ(bytes[at + 4], 1) << "one interface";
  EXPECT_EQ(bytes[at + 5], kConfigurationValue);
  std::size_t next = at + bytes[at];
  EXPECT_EQ(bytes[next + 1], 4) << "interface descriptor";
  EXPECT_EQ(bytes[next + 4], 2) << "two endpoints";
  next += bytes[next];
  const std::uint8_t addresses[] = {kOutEndpoint, kInEndpoint};
  for (std::uint8_t address : addresses) {
    EXPECT_EQ(bytes[next + 1], 5) << "endpoint descriptor";
    EXPECT_EQ(bytes[next + 2], address);
    EXPECT_EQ(bytes[next + 3], 2) << "bulk";
    EXPECT_EQ(wordAt(bytes, next + 4), packet);
    next += bytes[next];
  }
  // For the block at 4, next runs 13, 22, 29, 36, which is 4 + 32.
  EXPECT_EQ(next, at + total);
}

TEST(GadgetDescriptors, ControllerSetupHoldsBothSpeedsThenTheDevice) {
  const auto bytes = controllerSetup();
  ASSERT_EQ(bytes.size(), 4u + 32 + 32 + 18);
  EXPECT_EQ(wordAt(bytes, 0) | wordAt(bytes, 2), 0) << "tag 0";
  expectConfiguration(bytes, 4, kFullSpeedBulkPacket);
  expectConfiguration(bytes, 36, kHighSpeedBulkPacket);
  // The device descriptor follows both blocks: 4 + 32 + 32.
  const std::size_t device = 68;
  EXPECT_EQ(bytes[device], 18);
  EXPECT_EQ(bytes[device + 1], 1);
  EXPECT_EQ(bytes[device + 4], 0xFF) << "vendor class, so that SET_CONFIGURATION reaches us";
  EXPECT_EQ(wordAt(bytes, device + 8), kVendorId);
  EXPECT_EQ(wordAt(bytes, device + 10), kProductId);
  EXPECT_EQ(bytes[device + 17], 1) << "one configuration";
}

TEST(GadgetDescriptors, EndpointSetupGivesBothSpeedsOfOneAddress) {
  for (std::uint8_t address : {kOutEndpoint, kInEndpoint}) {
    const auto bytes = endpointSetup(address);
    // A 4-byte tag and two 7-byte descriptors, so the second one starts at 11.
    ASSERT_EQ(bytes.size(), 4u + 7 + 7);
    EXPECT_EQ(bytes[0], 1) << "tag 1";
    EXPECT_EQ(bytes[4 + 2], address);
    EXPECT_EQ(wordAt(bytes, 4 + 4), kFullSpeedBulkPacket);
    EXPECT_EQ(bytes[11 + 2], address);
    EXPECT_EQ(wordAt(bytes, 11 + 4), kHighSpeedBulkPacket);
  }
}

}  // namespace
}  // namespace pelmor::gadget
