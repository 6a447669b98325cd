#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "simbus_protocol.h"

namespace pelmor::simbus {
namespace {

// The transfer hot path builds its frames without a Message; pelmor-sim reads them with the
// same decoder as every other frame, so they must be the very bytes encode() gives.
TEST(SimbusFramesTest, TransferFramesBuiltInPlaceMatchEncodeAndReadBackInOrder) {
  const std::vector<std::uint8_t> command = {0x02, 'D', '0', '0', '2', '0', 0x03};
  Message out;
  out.type = MessageType::TransferOut;
  out.unit = 7;
  out.seq = 0x01020304;
  out.pipe = 0x01;
  out.data = command;
  Message in;
  in.type = MessageType::TransferIn;
  in.unit = 7;
  in.seq = 0x01020305;
  in.pipe = 0x82;
  in.length = 32;

  std::vector<std::uint8_t> expected = encode(out);
  encode(in, expected);
  // Appended behind whatever the buffer holds already, as a reused buffer does.
  std::vector<std::uint8_t> built = {0xAA};
  appendTransferOut(out.unit, out.seq, out.pipe, command.data(),
                    static_cast<std::uint32_t>(command.size()), built);
  appendTransferIn(in.unit, in.seq, in.pipe, in.length, built);
  ASSERT_EQ(built.front(), 0xAA);
  EXPECT_EQ(std::vector<std::uint8_t>(built.begin() + 1, built.end()), expected);

  FrameReader reader;
  reader.feed(built.data() + 1, built.size() - 1);
  const auto first = reader.next();
  const auto second = reader.next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->type, MessageType::TransferOut);
  EXPECT_EQ(first->data, command);
  EXPECT_EQ(second->type, MessageType::TransferIn);
  EXPECT_EQ(second->length, 32u);
  EXPECT_FALSE(reader.next());
  EXPECT_FALSE(reader.failed());
}

}  // namespace
}  // namespace pelmor::simbus
