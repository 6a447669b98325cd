// The command set on the wire: reply lengths and contents, the replies to texts the unit cannot
// act on, and silence for what names no command.
#include <string>

#include "firmware_fixture.h"

namespace pelmor::firmware::testing {
namespace {

struct ReplyCase {
  const char* text;
  Bytes reply;
};

TEST_F(FirmwareTest, EachCommandRepliesWithItsLengthAndContent) {
  // A unit fresh from power-up: stopped, empty FIFO, lines inputs at low, counters at their
  // starts (CH1 0, CH2 2048).
  const ReplyCase cases[] = {
      {"Z", {kDeviceId}},
      {"A0", {0xA0, 0x00}},
      {"A1", {0xA8, 0x00}},
      {"B201", {'B'}},
      {"C", {kStatusStopped, 0, 0}},
      {"D0020", {}},
      {"E03e7f", {'E'}},
      {"F01f3f", {'F'}},
      {"G11", {'G'}},
      {"H00", {'H'}},
      {"I", {0, kLineInput, kLineInput}},
      {"J", {'J'}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.text);
    powerUp(UnitSetup{kDeviceId});
    EXPECT_EQ(exchange(c.text), c.reply);
  }
}

TEST_F(FirmwareTest, ConversionKeepsTheCodeInTheLowTwelveBits) {
  UnitSetup setup{kDeviceId};
  setup.signals[0] = {.kind = SignalKind::Dc, .volts = 2.4};
  setup.signals[1] = {.kind = SignalKind::Dc, .volts = -1.25};
  powerUp(setup);
  const Bytes ch1 = exchange("A0");
  const Bytes ch2 = exchange("A1");
  ASSERT_EQ(ch1.size(), 2u);
  ASSERT_EQ(ch2.size(), 2u);
  EXPECT_NE(ch1[0] & 0xF0, 0) << "hosts must have something to mask off";
  EXPECT_EQ((ch1[0] << 8 | ch1[1]) & 0x0FFF, 4014);  // round(2.4 / 2.5 * 2048) + 2048
  EXPECT_EQ((ch2[0] << 8 | ch2[1]) & 0x0FFF, 1024);
}

TEST_F(FirmwareTest, ConversionsStepThroughTheCounterPattern) {
  for (std::uint16_t n = 0; n < 3; ++n) {
    const Bytes reply = exchange("A1");
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ((reply[0] << 8 | reply[1]) & 0x0FFF, counterCode(2048, 1, n));
  }
}

TEST_F(FirmwareTest, CommandsWithTextsItCannotActOnAreAnsweredWithTheirReplyLength) {
  // The host always gets its reply, so that a bad digit costs no time-out; nothing happens.
  const ReplyCase cases[] = {
      {"ZZ", {'Z'}},     {"A", {0, 0}},     {"A2", {0, 0}},        {"A00", {0, 0}},
      {"B300", {'B'}},   {"B3ff", {'B'}},   {"B020", {'B'}},       {"B004", {'B'}},
      {"B20", {'B'}},    {"C0", {0, 0, 0}}, {"D00A0", Bytes(160)}, {"E50000", {'E'}},
      {"E03E7F", {'E'}}, {"E03e7", {'E'}},  {"F40000", {'F'}},     {"G21", {'G'}},
      {"G12", {'G'}},    {"H0", {'H'}},     {"I1", {0, 0, 0}},     {"J1", {'J'}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.text);
    powerUp(UnitSetup{kDeviceId});
    EXPECT_EQ(exchange(c.text), c.reply);
    EXPECT_FALSE(unit->replyWaiting());
    EXPECT_EQ(exchange("C"), (Bytes{kStatusStopped, 0, 0})) << "no acquisition was started";
    EXPECT_EQ(exchange("I"), (Bytes{0, kLineInput, kLineInput})) << "no line was changed";
  }
}

TEST_F(FirmwareTest, WhatNamesNoCommandGetsNoReplyAndTheStreamRecovers) {
  const std::string longText(kMaxCommandText + 1, 'Z');
  const Bytes badFrames[] = {
      frame(""),      frame("z"),      frame("K"),   frame("D20"), frame("D00200"),
      frame("D00g0"), frame(longText), raw("Z\x03"), raw("\x02Z"), raw("garbage"),
  };
  for (const Bytes& bad : badFrames) {
    SCOPED_TRACE(std::string(bad.begin(), bad.end()));
    powerUp(UnitSetup{kDeviceId});
    write(bad);
    EXPECT_FALSE(unit->replyWaiting());
    // The next good frame is answered once, with nothing of the bad one before it.
    send("Z");
    EXPECT_EQ(drainReplies(), std::vector<Bytes>{{kDeviceId}});
  }
}

TEST_F(FirmwareTest, FramesAreReadAsAStream) {
  write(raw("\x02"));
  write(raw("Z\x03\x02I"));
  EXPECT_EQ(drainReplies(), std::vector<Bytes>{{kDeviceId}});
  write(raw("\x03"));
  EXPECT_EQ(drainReplies().size(), 1u);
  // A new STX abandons the frame in progress.
  write(
      raw("\x02"
          "A0\x02Z\x03"));
  EXPECT_EQ(drainReplies(), std::vector<Bytes>{{kDeviceId}});
  // Ninety-nine characters still make a frame (of an unknown command here).
  write(frame(std::string(kMaxCommandText, 'K')));
  send("Z");
  EXPECT_EQ(drainReplies(), std::vector<Bytes>{{kDeviceId}});
}

TEST_F(FirmwareTest, AnInTransferTakesOneMessageAndOverflowsWhenItAsksForLess) {
  send("C");
  send("Z");
  send("I");
  InResult first = unit->readIn(1);
  EXPECT_EQ(first.status, PipeStatus::Overflow);
  EXPECT_EQ(first.data, Bytes{kStatusStopped}) << "what was asked for; the rest of C is lost";
  InResult second = unit->readIn(100);
  EXPECT_EQ(second.status, PipeStatus::Ok);
  EXPECT_EQ(second.data, Bytes{kDeviceId}) << "Z's reply alone, not I's with it";
  EXPECT_EQ(unit->readIn(3).data.size(), 3u);
  EXPECT_EQ(unit->readIn(100).status, PipeStatus::Pending);
}

TEST_F(FirmwareTest, AHostThatNeverReadsCannotGrowTheQueueWithoutBound) {
  for (std::size_t i = 0; i < ReplyQueue::kMaxMessages + 10; ++i) send("Z");
  EXPECT_EQ(drainReplies().size(), ReplyQueue::kMaxMessages);
}

// D0/D1 after each step of a sequence: the I reply (levels, mode D0, mode D1).
struct LineStep {
  const char* what;
  const char* command;  // nullptr: only the input level changes
  int inputLine;
  bool inputHigh;
  Bytes status;
};

TEST_F(FirmwareTest, LineDirectionsLatchesAndClockOutputShowInTheStatus) {
  const LineStep steps[] = {
      {"inputs at power-up", nullptr, 0, false, {0b00, kLineInput, kLineInput}},
      {"D0 input wired high", nullptr, 0, true, {0b01, kLineInput, kLineInput}},
      {"latch low does not touch an input", "H00", 0, true, {0b01, kLineInput, kLineInput}},
      {"D0 output drives its latch", "G01", 0, true, {0b00, kLineOutputLow, kLineInput}},
      {"D0 latch high", "H01", 0, true, {0b01, kLineOutputHigh, kLineInput}},
      {"D1 wired high", nullptr, 1, true, {0b11, kLineOutputHigh, kLineInput}},
      {"D1 output high", "G11", 1, true, {0b01, kLineOutputHigh, kLineOutputLow}},
      {"clock output on D1", "F00007", 1, true, {0b11, kLineOutputHigh, kLineClockOutput}},
      {"latch while clocking", "H11", 1, true, {0b11, kLineOutputHigh, kLineClockOutput}},
      {"G ends the clock output", "G11", 1, true, {0b11, kLineOutputHigh, kLineOutputHigh}},
      {"D1 back to an input", "G10", 1, false, {0b01, kLineOutputHigh, kLineInput}},
  };
  for (const LineStep& step : steps) {
    SCOPED_TRACE(step.what);
    unit->setInputLevel(step.inputLine, step.inputHigh);
    if (step.command != nullptr) {
      EXPECT_EQ(exchange(step.command).size(), 1u);
    }
    EXPECT_EQ(exchange("I"), step.status);
  }
}

TEST_F(FirmwareTest, ClockOutputLevelFollowsItsSquareWave) {
  // Range 1 (500 ns ticks), count 4: a period of 2 us, high for its first half.
  exchange("F10003");
  const struct {
    std::int64_t atNs;
    bool high;
  } samples[] = {{0, true}, {999, true}, {1000, false}, {1999, false}, {2000, true}, {7500, false}};
  std::int64_t now = 0;
  for (const auto& sample : samples) {
    clock.advanceNs(sample.atNs - now);
    now = sample.atNs;
    EXPECT_EQ(exchange("I")[0], sample.high ? 0b10 : 0b00) << "at " << sample.atNs << " ns";
  }
}

}  // namespace
}  // namespace pelmor::firmware::testing
