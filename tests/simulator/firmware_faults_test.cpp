// Faults armed on a unit: what the host sees on the pipes.
#include "firmware_fixture.h"

namespace pelmor::firmware::testing {
namespace {

// A command of 0 leaves the fault open to any letter the unit understands. With no amount,
// ShortReply cuts one byte and StrayBytes adds one.
Fault fault(FaultKind kind, char command = 0, std::optional<std::uint32_t> amount = {}) {
  return {kind, command, amount};
}

struct ReplyFaultCase {
  const char* what;
  Fault fault;
  const char* command;
  std::vector<Bytes> messages;  // what the IN pipe then holds, oldest first
};

TEST_F(FirmwareTest, ReplyFaultsShapeTheNextMatchingReply) {
  const ReplyFaultCase cases[] = {
      {"no reply", fault(FaultKind::NoReply), "Z", {}},
      {"no reply, for this letter", fault(FaultKind::NoReply, 'Z'), "Z", {}},
      {"no reply, for another letter", fault(FaultKind::NoReply, 'C'), "Z", {{kDeviceId}}},
      {"one byte short", fault(FaultKind::ShortReply), "I", {{0, 0}}},
      {"cut to a length", fault(FaultKind::ShortReply, 0, 1), "C", {{kStatusStopped}}},
      {"cut to nothing", fault(FaultKind::ShortReply, 0, 0), "Z", {{}}},
      {"a length beyond the reply", fault(FaultKind::ShortReply, 0, 9), "Z", {{kDeviceId}}},
      {"one stray byte", fault(FaultKind::StrayBytes), "Z", {{kDeviceId}, {kStrayByte}}},
      {"stray bytes",
       fault(FaultKind::StrayBytes, 'J', 3),
       "J",
       {{'J'}, {kStrayByte, kStrayByte, kStrayByte}}},
  };
  for (const ReplyFaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new unit for each case, because a fault armed for 'C' is still waiting when its case ends
    // and would spill into the next one.
    powerUp(UnitSetup{kDeviceId});
    unit->armFault(c.fault);
    send(c.command);
    EXPECT_EQ(drainReplies(), c.messages);
    // One command uses the fault up, or it waits for its letter.
    send(c.command);
    EXPECT_EQ(drainReplies().size(), 1u);
  }
}

TEST_F(FirmwareTest, AFaultWaitsForACommandTheUnitUnderstands) {
  unit->armFault(fault(FaultKind::NoReply));
  // Q gets no reply and leaves the fault armed, so it is Z's reply that goes missing. Had Q used
  // the fault up, Z's answer would be in the queue.
  write(frame("Q"));
  send("Z");
  EXPECT_TRUE(drainReplies().empty());
}

TEST_F(FirmwareTest, ALostReplyStillLetsTheCommandAct) {
  unit->armFault(fault(FaultKind::NoReply, 'B'));
  send("B000");
  // One power-up period passes. The poll sends C, which a fault armed for 'B' would not touch.
  clock.advanceNs(1'000'000);
  EXPECT_EQ(poll().status, kStatusAcquiring);
}

TEST_F(FirmwareTest, AStalledPipeFailsEveryReadUntilItIsReset) {
  unit->armFault(fault(FaultKind::Stall, 'I'));
  send("Z");
  EXPECT_EQ(unit->readIn(1).data, Bytes{kDeviceId});
  send("I");
  EXPECT_EQ(unit->readIn(3).status, PipeStatus::Stalled);
  // Writes still succeed while the IN pipe is stalled. This Z queues a reply that the reset below
  // must throw away.
  send("Z");
  EXPECT_EQ(unit->readIn(1).status, PipeStatus::Stalled);
  unit->resetInPipe();
  EXPECT_EQ(unit->readIn(1).status, PipeStatus::Pending) << "the reset drops waiting replies";
  EXPECT_EQ(exchange("Z"), Bytes{kDeviceId});
}

TEST_F(FirmwareTest, OverrunNowEndsTheRunAndKeepsTheWords) {
  EXPECT_FALSE(unit->forceOverrun()) << "nothing runs";
  exchange("B000");
  // At the 1 ms power-up period samples fall at 1 ms and 2 ms, so two words exist when the overrun
  // is forced. The 5 ms that follow must add none.
  clock.advanceNs(2'500'000);
  EXPECT_TRUE(unit->forceOverrun());
  clock.advanceNs(5'000'000);
  const PollReply reply = poll();
  EXPECT_EQ(reply.status, kStatusOverrun);
  EXPECT_EQ(reply.words, 2u);
}

TEST_F(FirmwareTest, UnplugMidTransferTakesTheFrameThenDetaches) {
  unit->armFault(fault(FaultKind::UnplugMidTransfer, 'C'));
  send("Z");
  Bytes bytes = frame("C");
  const Bytes next = frame("Z");
  // Both frames go out in one write. The unit takes STX, C and ETX, which makes 3 bytes, and
  // leaves the Z frame behind them untaken.
  bytes.insert(bytes.end(), next.begin(), next.end());
  const OutResult out = unit->writeOut(bytes.data(), bytes.size());
  EXPECT_EQ(out.status, PipeStatus::Ok);
  EXPECT_EQ(out.taken, 3u) << "up to the end of the frame it detached on";
  EXPECT_FALSE(unit->attached());
  EXPECT_EQ(unit->readIn(1).status, PipeStatus::NoDevice) << "Z's reply went with the unit";
  EXPECT_EQ(unit->writeOut(next.data(), next.size()).status, PipeStatus::NoDevice);
}

}  // namespace
}  // namespace pelmor::firmware::testing
