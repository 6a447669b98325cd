// The command set's replies held to what each command's reply can be: a reply of the right
// length that no unit sends fails as a wrong length does, and what a failed exchange leaves in
// the IN pipe never becomes the next command's reply.
#include "unit_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_usb.h"
#include "scripted_slot.h"

namespace pelmor {
namespace {

using testing::answering;
using testing::ScriptedDevice;
using testing::SlotWith;
using Bytes = std::vector<std::uint8_t>;

// Sample words of one value each, `marked` with the CH2 mark.
Bytes words(int count, bool marked, int markedAt = -1) {
  Bytes bytes;
  for (int i = 0; i < count; ++i) {
    const bool mark = marked != (i == markedAt);
    bytes.push_back(static_cast<std::uint8_t>((mark ? 0x80 : 0x00) | 0x08));
    bytes.push_back(0x00);
  }
  return bytes;
}

struct ReplyCase {
  const char* name;
  Bytes reply;
  bool accepted;
};

TEST(UnitCommands, PollRefusesACountNoFifoHolds) {
  const ReplyCase cases[] = {
      {"empty FIFO", {0, 0, 0}, true},
      {"full FIFO, 32768 words", {0, 0x80, 0x00}, true},
      {"the unit ended, some words", {1, 0x00, 0x05}, true},
      {"32769 words", {0, 0x80, 0x01}, false},
      {"stray bytes 0xEE", {0xEE, 0xEE, 0xEE}, false},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    SlotWith s(answering(c.reply));
    unit::PollReply reply{9, 9};
    unit::Failure failure;
    const ResultCode result = unit::Poll(s.slot, reply, 1000, &failure);
    EXPECT_EQ(result, c.accepted ? kSuccess : kUsbError);
    if (c.accepted) {
      EXPECT_EQ(reply.status, c.reply[0]);
      EXPECT_EQ(reply.words, c.reply[1] * 256u + c.reply[2]);
      EXPECT_EQ(failure.how, ExchangeFailure::None);
    } else {
      EXPECT_EQ(reply.status, 9) << "output untouched";
      EXPECT_EQ(failure.command, 'C');
      EXPECT_EQ(failure.how, ExchangeFailure::WrongContent);
      EXPECT_GE(s.device->pipeResets(), 1) << "the IN pipe is cleared";
    }
  }
}

TEST(UnitCommands, LineStatusRefusesModesNoLineHas) {
  const ReplyCase cases[] = {
      {"levels with upper bits, D0 output low, D1 clock", {0xFE, 1, 3}, true},
      {"both output high", {0x03, 2, 2}, true},
      {"D0 as clock output", {0, 3, 0}, false},
      {"D1 mode 4", {0, 0, 4}, false},
      {"stray bytes 0xEE", {0xEE, 0xEE, 0xEE}, false},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    SlotWith s(answering(c.reply));
    unit::LineStatus status{7, {7, 7}};
    EXPECT_EQ(unit::ReadLineStatus(s.slot, status), c.accepted ? kSuccess : kUsbError);
    if (c.accepted) {
      EXPECT_EQ(status.levels, c.reply[0] & 0x03);
      EXPECT_EQ(status.modes[0], c.reply[1]);
      EXPECT_EQ(status.modes[1], c.reply[2]);
    } else {
      EXPECT_EQ(status.levels, 7) << "output untouched";
    }
  }
}

TEST(UnitCommands, IdentifyRefusesAnIdNoSlotHas) {
  const struct {
    std::uint8_t reply;
    std::optional<std::uint8_t> id;
  } cases[] = {{0, 0}, {15, 15}, {16, std::nullopt}, {0xEE, std::nullopt}};
  for (const auto& c : cases) {
    SlotWith s(answering({c.reply}));
    EXPECT_EQ(Cmd_Identify(s.slot), c.id) << int{c.reply};
  }
}

struct FetchCase {
  const char* name;
  ChannelMode mode;
  Bytes reply;
  bool accepted;
};

TEST(UnitCommands, OneChannelSamplesMustCarryTheirChannelsMark) {
  const FetchCase cases[] = {
      {"CH1 words", kChannel1Only, words(8, false), true},
      {"CH1 words, one marked CH2", kChannel1Only, words(8, false, 5), false},
      {"CH1 mode, stray 0xEE words", kChannel1Only, Bytes(16, 0xEE), false},
      {"CH2 words", kChannel2Only, words(8, true), true},
      {"CH2 words, one unmarked", kChannel2Only, words(8, true, 0), false},
      {"two channels: the order is the decoder's to judge", kBothChannels, words(8, false), true},
  };
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.name);
    SlotWith s(answering(c.reply));
    std::uint8_t buffer[64] = {};
    unit::Failure failure;
    EXPECT_EQ(unit::FetchSamples(s.slot, buffer, 16, c.mode, 1000, &failure),
              c.accepted ? kSuccess : kUsbError);
    EXPECT_EQ(s.device->commandsWritten().back(), "D0010");
    EXPECT_EQ(failure.command, 'D');
    EXPECT_EQ(failure.how, c.accepted ? ExchangeFailure::None : ExchangeFailure::WrongContent);
  }
}

TEST(UnitCommands, AFetchTellsAShortReplyFromAWrongOne) {
  SlotWith s(answering(words(7, false)));
  std::uint8_t buffer[64] = {};
  unit::Failure failure;
  EXPECT_EQ(unit::FetchSamples(s.slot, buffer, 16, kChannel1Only, 1000, &failure), kUsbError);
  EXPECT_EQ(failure.how, ExchangeFailure::WrongLength);
}

TEST(UnitCommands, EachCommandGoesOutAsItsText) {
  const struct {
    const char* text;
    std::function<ResultCode(DeviceSlot&)> send;
  } cases[] = {
      {"A1",
       [](DeviceSlot& slot) {
         std::uint16_t code = 0;
         return unit::Convert(slot, 1, code);
       }},
      {"B201", [](DeviceSlot& slot) { return unit::StartAcquisition(slot, 2, 0, 1); }},
      {"B010", [](DeviceSlot& slot) { return unit::StartAcquisition(slot, 0, 1, 0); }},
      {"E03e7f", [](DeviceSlot& slot) { return unit::SetSampleClock(slot, 0, 16000); }},
      {"F01f3f", [](DeviceSlot& slot) { return unit::SetClockOutput(slot, 0, 8000); }},
      {"G11", [](DeviceSlot& slot) { return unit::SetLineDirection(slot, 1, 1); }},
      {"H00", [](DeviceSlot& slot) { return unit::SetLineLevel(slot, 0, 0); }},
      {"J", [](DeviceSlot& slot) { return unit::StopAcquisition(slot, 1000); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::size_t replyLength = std::string(c.text)[0] == 'A' ? 2 : 1;
    SlotWith s(answering(Bytes(replyLength, 0x41)));
    EXPECT_EQ(c.send(s.slot), kSuccess);
    EXPECT_EQ(s.device->commandsWritten(), std::vector<std::string>{c.text});
  }
}

// A unit that does not answer one command in time and sends that reply late, after the host
// has given up on it and before its next command: the late reply is no answer to that command.
TEST(UnitCommands, AReplyThatComesAfterItsExchangeFailedIsNeverTakenForTheNext) {
  const struct {
    const char* name;
    std::function<ResultCode(DeviceSlot&)> fails;
    Bytes late;
  } cases[] = {
      {"a late line status",
       [](DeviceSlot& slot) {
         unit::LineStatus status;
         return unit::ReadLineStatus(slot, status);
       },
       {0x00, 0x01, 0x02}},
      {"a late poll",
       [](DeviceSlot& slot) {
         unit::PollReply reply;
         return unit::Poll(slot, reply, 1000, nullptr);
       },
       {0x00, 0x00, 0x02}},
      {"a late stop", [](DeviceSlot& slot) { return unit::StopAcquisition(slot, 1000); }, {'J'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool silent = true;
    auto unit =
        std::make_shared<ScriptedDevice>([&](const std::string& text) -> std::optional<Bytes> {
          if (silent) return std::nullopt;
          if (text == "I") return Bytes{0x01, 0x02, 0x03};
          return Bytes{0x0C, 0x00};
        });
    SlotWith s(unit);
    EXPECT_EQ(c.fails(s.slot), kUsbError);
    silent = false;
    unit->queueStrayReply(c.late);  // arrives between the two commands
    unit::LineStatus status;
    ASSERT_EQ(unit::ReadLineStatus(s.slot, status), kSuccess);
    EXPECT_EQ(status.levels, 1);
    EXPECT_EQ(status.modes[0], 2);
    EXPECT_EQ(status.modes[1], 3);
    std::uint16_t code = 0;
    ASSERT_EQ(unit::Convert(s.slot, 0, code), kSuccess);
    EXPECT_EQ(code, 0x0C00);
  }
}

}  // namespace
}  // namespace pelmor
