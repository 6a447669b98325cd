#include "command_transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "fake_usb.h"
#include "scripted_slot.h"

namespace pelmor {
namespace {

using testing::answering;
using testing::ScriptedDevice;
using testing::SlotWith;
using Bytes = std::vector<std::uint8_t>;

ResultCode exchange(DeviceSlot& slot, const std::string& text, std::uint32_t& length,
                    std::uint8_t* buffer) {
  // The buffer carries the command in and the reply out, so it must hold the larger of the two.
  // The extra byte copies the terminating zero, which marks where the text ends.
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return Cmd_Exchange(slot, buffer, length);
}

TEST(CommandTransport, FramesTheTextBetweenStxAndEtxAndReturnsTheReply) {
  SlotWith s(answering({0x08, 0x00}));
  std::uint8_t buffer[128];
  std::uint32_t length = 2;
  ASSERT_EQ(exchange(s.slot, "A0", length, buffer), kSuccess);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(buffer[0], 0x08);
  EXPECT_EQ(buffer[1], 0x00);
  ASSERT_EQ(s.device->framesWritten().size(), 1u);
  // Two characters give four bytes: STX, 'A' (0x41), '0' (0x30), ETX.
  EXPECT_EQ(s.device->framesWritten()[0], (Bytes{0x02, 0x41, 0x30, 0x03}));
  EXPECT_TRUE(s.lockIsFree());
}

TEST(CommandTransport, TextLengthLimitIs99Characters) {
  SlotWith s(answering({0}));
  std::uint8_t buffer[128];

  std::uint32_t length = 1;
  ASSERT_EQ(exchange(s.slot, std::string(99, 'X'), length, buffer), kSuccess);
  ASSERT_EQ(s.device->framesWritten().size(), 1u);
  // 99 characters plus STX and ETX.
  EXPECT_EQ(s.device->framesWritten()[0].size(), 101u);

  length = 1;
  EXPECT_EQ(exchange(s.slot, std::string(100, 'X'), length, buffer), kUsbError);
  EXPECT_EQ(s.device->framesWritten().size(), 1u) << "a text of 100 characters is never sent";
  // The one read belongs to the first exchange; the refused text caused none.
  EXPECT_EQ(s.device->readsAttempted(), 1);
  EXPECT_TRUE(s.lockIsFree());
}

struct ReplyLengthCase {
  const char* command;
  std::uint32_t expected;
  Bytes reply;
  ResultCode result;
};

TEST(CommandTransport, ReplyOfAnotherLengthThanExpectedFails) {
  const ReplyLengthCase cases[] = {
      {"C", 3, {0, 0}, kUsbError},
      {"I", 3, {1, 0}, kUsbError},
      {"Z", 1, {}, kUsbError},
      {"A0", 2, {}, kUsbError},
      {"D0020", 32, Bytes(31, 0), kUsbError},
      {"D0020", 32, Bytes(32, 0), kSuccess},
      {"I", 3, {1, 0, 2}, kSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " with a reply of " + std::to_string(c.reply.size()));
    SlotWith s(answering(c.reply));
    std::uint8_t buffer[64];
    std::uint32_t length = c.expected;
    EXPECT_EQ(exchange(s.slot, c.command, length, buffer), c.result);
    if (c.result != kSuccess) {
      // For example, D0020 asks for 0x20 = 32 bytes; when 31 arrive, the call fails and length
      // changes from 32 to 31.
      EXPECT_EQ(length, c.reply.size()) << "the count received";
    }
    EXPECT_TRUE(s.lockIsFree());
  }
}

TEST(CommandTransport, FailedWriteFailsWithoutReading) {
  SlotWith s(answering({0}));
  s.device->setWritesFail(true);
  std::uint8_t buffer[8];
  std::uint32_t length = 1;
  EXPECT_EQ(exchange(s.slot, "J", length, buffer), kUsbError);
  // With the command not sent there is no reply to wait for.
  EXPECT_EQ(s.device->readsAttempted(), 0);
  EXPECT_TRUE(s.lockIsFree());
}

TEST(CommandTransport, UnitThatDoesNotAnswerFailsAndTheNextExchangeWorks) {
  // Captured by reference, so flipping it later makes the same unit start answering.
  bool answer = false;
  auto unit = std::make_shared<ScriptedDevice>([&](const std::string&) -> std::optional<Bytes> {
    if (!answer) return std::nullopt;
    return Bytes{7};
  });
  SlotWith s(unit);
  std::uint8_t buffer[8];
  std::uint32_t length = 1;
  EXPECT_EQ(exchange(s.slot, "Z", length, buffer), kUsbError);
  EXPECT_TRUE(s.lockIsFree());
  answer = true;
  length = 1;
  ASSERT_EQ(exchange(s.slot, "Z", length, buffer), kSuccess);
  EXPECT_EQ(buffer[0], 7);
}

TEST(CommandTransport, LeftoverBytesOfAFailedExchangeNeverBecomeTheNextReply) {
  // The unit answers I with two bytes and then, late, one more: a short reply followed by stray
  // bytes. The next command must read its own reply, not the leftover.
  int calls = 0;
  // Declared before it is assigned because the script needs the unit itself to queue stray bytes;
  // by the time the script runs, the pointer is set.
  std::shared_ptr<ScriptedDevice> unit;
  unit = std::make_shared<ScriptedDevice>([&](const std::string& text) -> std::optional<Bytes> {
    if (++calls == 1) {
      unit->queueStrayReply({0x01, 0x02});
      return Bytes{0xEE};
    }
    return text == "Z" ? Bytes{5} : Bytes{0};
  });
  SlotWith s(unit);
  std::uint8_t buffer[8];
  std::uint32_t length = 3;
  // The two-byte reply arrives first and is too short.
  EXPECT_EQ(exchange(s.slot, "I", length, buffer), kUsbError);
  // Checked before Z goes out, so the reset has to come from the failed exchange and not from the
  // start of the next one.
  EXPECT_GE(unit->pipeResets(), 1);
  length = 1;
  ASSERT_EQ(exchange(s.slot, "Z", length, buffer), kSuccess);
  EXPECT_EQ(buffer[0], 5);
}

// The unit echoes the first character of each command, so a thread that received the other's reply
// would see the wrong byte. Each thread counts in its own variable, read only after the join, so
// the counters need no lock.
TEST(CommandTransport, ExchangesFromTwoThreadsNeverInterleave) {
  auto unit = std::make_shared<ScriptedDevice>(
      [](const std::string& text) -> std::optional<Bytes> { return Bytes{std::uint8_t(text[0])}; });
  SlotWith s(unit);
  auto hammer = [&](const char* text, int& failures) {
    for (int i = 0; i < 2000; ++i) {
      std::uint8_t buffer[8];
      std::uint32_t length = 1;
      if (exchange(s.slot, text, length, buffer) != kSuccess || buffer[0] != std::uint8_t(text[0]))
        ++failures;
    }
  };
  int failuresC = 0, failuresI = 0;
  std::thread worker(hammer, "C", std::ref(failuresC));
  hammer("I", failuresI);
  worker.join();
  EXPECT_EQ(failuresC, 0);
  EXPECT_EQ(failuresI, 0);
  EXPECT_EQ(unit->interleavings(), 0);
}

TEST(CommandTransport, IdentifyGivesTheReplyByte) {
  SlotWith s(ScriptedDevice::withId(12));
  EXPECT_EQ(Cmd_Identify(s.slot), std::optional<std::uint8_t>(12));
  SlotWith silent(std::make_shared<ScriptedDevice>(
      [](const std::string&) -> std::optional<Bytes> { return std::nullopt; }));
  EXPECT_EQ(Cmd_Identify(silent.slot), std::nullopt);
}

}  // namespace
}  // namespace pelmor
