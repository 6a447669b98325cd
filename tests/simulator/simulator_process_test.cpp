// pelmor-sim end to end: the executable as a child process, a bus client on its socket and
// `pelmor-sim ctl` as the control client.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bus_client.h"
#include "sample_patterns.h"

namespace pelmor::sim::testing {
namespace {

using simbus::Message;
using simbus::MessageType;
using simbus::TransferStatus;
using Bytes = std::vector<std::uint8_t>;

// The pipe that pipeReset() clears after a stall. The wrong-pipe test also aims an OUT transfer at
// it and expects a refusal.
constexpr std::uint8_t kPipeIn = 0x82;
// The units that the fixture plugs at start get these bus numbers, in order.
constexpr std::uint32_t kUnitA = 1;  // u1, device ID 3
constexpr std::uint32_t kUnitB = 2;  // u2, device ID 9

::testing::AssertionResult isPlugEvent(const std::optional<Message>& message, MessageType type,
                                       std::uint32_t unit) {
  // next() gives an empty optional when the connection closed or the deadline passed. Testing that
  // first turns a silent simulator into a readable failure instead of a read through an empty
  // optional.
  if (!message) return ::testing::AssertionFailure() << "no message";
  if (message->type != type || message->unit != unit) {
    return ::testing::AssertionFailure()
           << "type " << static_cast<int>(message->type) << " unit " << message->unit;
  }
  return ::testing::AssertionSuccess();
}

// A TransferResult with this status and these bytes, and for `seq` when one is given.
::testing::AssertionResult isResult(const std::optional<Message>& message,
                                    std::optional<std::uint32_t> seq, TransferStatus status,
                                    const Bytes& data = {}) {
  if (!message) return ::testing::AssertionFailure() << "no message";
  // The seq is compared only when the caller gave one. An Ok result that should carry bytes must
  // also report a length other than zero; the length is not compared further here, so a test that
  // cares about it, such as exchange() for its OUT, checks it itself.
  if (message->type != MessageType::TransferResult || (seq && message->seq != *seq) ||
      message->status != static_cast<std::int32_t>(status) || message->data != data ||
      (status == TransferStatus::Ok && message->length == 0 && !data.empty())) {
    return ::testing::AssertionFailure()
           << "type " << static_cast<int>(message->type) << " seq " << message->seq << " status "
           << message->status << " length " << message->length << " bytes " << message->data.size();
  }
  return ::testing::AssertionSuccess();
}

// A TransferResult with this status and these bytes (exchange() checks its seq).
::testing::AssertionResult isReply(const std::optional<Message>& message, TransferStatus status,
                                   const Bytes& data = {}) {
  // exchange() advances the fixture's seq inside the call, so the caller has no number to pass;
  // nullopt switches that comparison off.
  return isResult(message, std::nullopt, status, data);
}

// Each test gets a simulator process of its own with two units and one connected bus client. Bus
// numbers, faults and queued replies therefore start afresh, and a test may count on the exact
// next message on its connection.
class SimulatorProcessTest : public ::testing::Test {
 protected:
  // The order matters: the client connects once the simulator has said it is ready, and both
  // Attach messages are read here. Left unread, they would turn up where a test expects its first
  // transfer result.
  void SetUp() override {
    sim = std::make_unique<SimProcess>(std::vector<std::string>{"--unit", "3", "--unit", "9"});
    ASSERT_TRUE(sim->waitReady());
    bus = std::make_unique<BusClient>(sim->busName());
    ASSERT_TRUE(bus->connected());
    ASSERT_TRUE(isPlugEvent(bus->next(), MessageType::Attach, kUnitA));
    ASSERT_TRUE(isPlugEvent(bus->next(), MessageType::Attach, kUnitB));
  }

  // For control commands that a test needs to succeed. A failed ASSERT leaves just this helper,
  // not the test that called it, so the test body still runs on after the failure is recorded.
  void ctlOk(const std::vector<std::string>& args) {
    const CommandOutput result = sim->ctl(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }

  // One whole exchange: the frame out, then an IN transfer of `length`. The IN's result.
  std::optional<Message> exchange(std::uint32_t unit, std::string_view text, std::uint32_t length) {
    // The OUT's result is read before the IN is sent, so one message is outstanding at a time and
    // the next one can be matched to the IN. Tests about overlapping transfers send their own
    // instead of calling this.
    bus->transferOut(unit, ++seq, text);
    const std::optional<Message> out = bus->next();
    EXPECT_TRUE(isResult(out, seq, TransferStatus::Ok));
    if (out) {
      // The two extra bytes frame the text, as in the 0x02, 'Z', 0x03 that the wrong-pipe test
      // builds by hand: "Z" counts 3, "B310" counts 6.
      EXPECT_EQ(out->length, text.size() + 2) << "the whole frame is taken";
    }
    bus->transferIn(unit, ++seq, length);
    std::optional<Message> in = bus->next();
    // A wrong number is recorded as a failure here, since isReply() cannot see it. The message is
    // still returned, and an empty one is left for the caller's check to report.
    if (in && in->seq != seq) ADD_FAILURE() << "IN result for seq " << in->seq << ", not " << seq;
    return in;
  }

  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<BusClient> bus;
  // The last number used; it is incremented before use, so the first exchange sends 1 and 2. Tests
  // that need fixed numbers pass their own literals and leave this alone.
  std::uint32_t seq = 0;
};

TEST_F(SimulatorProcessTest, IdentifiesEachUnit) {
  EXPECT_TRUE(isReply(exchange(kUnitA, "Z", 1), TransferStatus::Ok, {3}));
  EXPECT_TRUE(isReply(exchange(kUnitB, "Z", 1), TransferStatus::Ok, {9}));
}

TEST_F(SimulatorProcessTest, PluggingShowsToBusClientsAndAReplugIsANewDevice) {
  // Units 1 and 2 came from the fixture, so the added one is u3 to ctl and number 3 on the bus.
  const CommandOutput added = sim->ctl({"add", "4"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  EXPECT_EQ(added.out, "u3\n");
  EXPECT_TRUE(isPlugEvent(bus->next(), MessageType::Attach, 3));

  ctlOk({"unplug", "u1"});
  EXPECT_TRUE(isPlugEvent(bus->next(), MessageType::Detach, kUnitA));
  ctlOk({"plug", "u1"});
  // Bus numbers count attachments, not units: u1 comes back as 4, the next unused number, not as
  // its old 1.
  EXPECT_TRUE(isPlugEvent(bus->next(), MessageType::Attach, 4));
  // ctl also takes a device ID in place of a name: 9 is u2, which the bus knows as unit 2.
  ctlOk({"unplug", "9"});
  EXPECT_TRUE(isPlugEvent(bus->next(), MessageType::Detach, kUnitB));

  // The replugged unit has a new bus number but still answers with its device ID, 3.
  EXPECT_TRUE(isReply(exchange(4, "Z", 1), TransferStatus::Ok, {3}));
  bus->transferOut(kUnitA, ++seq, "Z");
  EXPECT_TRUE(isResult(bus->next(), seq, TransferStatus::NoDevice)) << "old numbers stay gone";

  // A client that connects now sees exactly the units plugged now.
  BusClient late(sim->busName());
  // Numbers 1 and 2 are unplugged by now, so the first two messages are the Attach of 3 and of 4,
  // in that order.
  EXPECT_TRUE(isPlugEvent(late.next(), MessageType::Attach, 3));
  EXPECT_TRUE(isPlugEvent(late.next(), MessageType::Attach, 4));
}

TEST_F(SimulatorProcessTest, AnInTransferWaitsForTheReply) {
  // The IN goes out first, while the unit has nothing to say, and is numbered below the OUT so
  // that the results arriving as 11, then 10 show which one had to wait.
  bus->transferIn(kUnitA, 10, 8);
  bus->transferOut(kUnitA, 11, "I");
  // The OUT's result comes first: the IN was still waiting when it arrived.
  EXPECT_TRUE(isResult(bus->next(), 11, TransferStatus::Ok));
  // Eight bytes were asked for and three come: a short reply completes the transfer instead of
  // leaving it waiting for more.
  EXPECT_TRUE(isResult(bus->next(), 10, TransferStatus::Ok, {0, 0, 0}));
}

TEST_F(SimulatorProcessTest, AnInTransferTakesOneMessageAndOverflowsWhenItAsksForLess) {
  // Both replies are queued before anything is read: three bytes for "C" (2, 0, 0 on an idle
  // unit), then one for "Z".
  bus->transferOut(kUnitA, 1, "C");
  bus->transferOut(kUnitA, 2, "Z");
  EXPECT_TRUE(isResult(bus->next(), 1, TransferStatus::Ok));
  EXPECT_TRUE(isResult(bus->next(), 2, TransferStatus::Ok));
  // The first read asks for 2 of the 3 bytes and gets those two with Overflow; the third must be
  // dropped, or it would lead the next read. The second asks for 64 and gets the lone 3, so a read
  // does not run on into a further reply.
  const struct {
    std::uint32_t length;
    TransferStatus status;
    Bytes data;
  } reads[] = {{2, TransferStatus::Overflow, {2, 0}}, {64, TransferStatus::Ok, {3}}};
  for (const auto& read : reads) {
    // The offset gives these reads the numbers 11 and 12, clear of the 1 and 2 used for the OUT
    // transfers.
    bus->transferIn(kUnitA, ++seq + 10, read.length);
    EXPECT_TRUE(isResult(bus->next(), seq + 10, read.status, read.data));
  }
}

TEST_F(SimulatorProcessTest, ACancelledInTransferIsNeverAnswered) {
  bus->transferIn(kUnitA, 20, 1);
  bus->cancel(kUnitA, 20);
  bus->transferOut(kUnitA, 21, "Z");
  // Had the cancelled transfer still been live, it would have taken the reply, and the read
  // numbered 22 below would find nothing. The next two messages being 21 and 22 shows that no
  // result for 20 came before or between them.
  EXPECT_TRUE(isResult(bus->next(), 21, TransferStatus::Ok));
  bus->transferIn(kUnitA, 22, 1);
  EXPECT_TRUE(isResult(bus->next(), 22, TransferStatus::Ok, {3})) << "the reply was kept for it";
}

TEST_F(SimulatorProcessTest, EveryFrameNamingACommandIsAnsweredAndOnlyOthersAreNot) {
  // External clock with mode 3: the unit cannot act on it, but its one byte comes all the same.
  EXPECT_TRUE(isReply(exchange(kUnitA, "B310", 1), TransferStatus::Ok, {'B'}));
  EXPECT_TRUE(isReply(exchange(kUnitA, "C", 3), TransferStatus::Ok, {2, 0, 0}))
      << "the bad start started nothing";
  EXPECT_TRUE(isReply(exchange(kUnitA, "A7", 2), TransferStatus::Ok, {0, 0}));
  // An unknown letter names no command: its read waits, and the next frame's reply is the
  // first thing the pipe holds.
  bus->transferOut(kUnitA, ++seq, "K");
  EXPECT_TRUE(isResult(bus->next(), seq, TransferStatus::Ok));
  bus->transferIn(kUnitA, ++seq, 1);
  // Kept because seq moves on with the next OUT, while this read is answered last.
  const std::uint32_t waiting = seq;
  bus->transferOut(kUnitA, ++seq, "Z");
  EXPECT_TRUE(isResult(bus->next(), seq, TransferStatus::Ok));
  EXPECT_TRUE(isResult(bus->next(), waiting, TransferStatus::Ok, {3}));
}

TEST_F(SimulatorProcessTest, AStalledPipeFailsUntilItIsReset) {
  ctlOk({"fault", "u1", "stall", "on", "Z"});
  bus->transferOut(kUnitA, 30, "Z");
  EXPECT_TRUE(isResult(bus->next(), 30, TransferStatus::Ok));
  // Two reads in a row, because a stall must last: a fault that failed a single transfer would let
  // the second one through or leave it waiting. The OUT before them still succeeds, as just the IN
  // side stalls.
  for (std::uint32_t in : {31u, 32u}) {
    bus->transferIn(kUnitA, in, 1);
    EXPECT_TRUE(isResult(bus->next(), in, TransferStatus::Stalled));
  }
  // The reset alone has to bring the pipe back; the test sends no further fault command before the
  // next exchange.
  bus->pipeReset(kUnitA, kPipeIn);
  EXPECT_TRUE(isReply(exchange(kUnitA, "Z", 1), TransferStatus::Ok, {3}));
}

TEST_F(SimulatorProcessTest, UnplugDuringATransferFailsItAndDetaches) {
  ctlOk({"fault", "u1", "unplug-mid-transfer", "on", "Z"});
  // This read has to be waiting before the "Z" that sets off the fault, so that there is a
  // transfer in flight for the unplugging to fail.
  bus->transferIn(kUnitA, 50, 1);
  bus->transferOut(kUnitA, 51, "Z");
  const std::optional<Message> out = bus->next();
  EXPECT_TRUE(isResult(out, 51, TransferStatus::Ok));
  EXPECT_EQ(out->length, 3u) << "the frame was taken before the unit went";
  EXPECT_TRUE(isResult(bus->next(), 50, TransferStatus::NoDevice));
  EXPECT_TRUE(isPlugEvent(bus->next(), MessageType::Detach, kUnitA));

  // A transfer begun after the unit went is answered at once with NoDevice, and the other unit
  // carries on. ctl still lists the unit, marked as unplugged.
  bus->transferIn(kUnitA, 52, 1);
  EXPECT_TRUE(isResult(bus->next(), 52, TransferStatus::NoDevice));
  EXPECT_TRUE(isReply(exchange(kUnitB, "Z", 1), TransferStatus::Ok, {9}));
  EXPECT_NE(sim->ctl({"list"}).out.find("u1 id=3 unplugged"), std::string::npos);
}

TEST_F(SimulatorProcessTest, WrongPipesAreBadRequests) {
  // Built by hand because transferOut() takes no pipe. The frame itself is well formed, which
  // leaves the pipe as the reason for the refusal.
  Message out;
  out.type = MessageType::TransferOut;
  out.unit = kUnitA;
  out.seq = 70;
  out.pipe = kPipeIn;
  out.data = {0x02, 'Z', 0x03};
  bus->send(out);
  EXPECT_TRUE(isResult(bus->next(), 70, TransferStatus::BadRequest));
  Message in;
  in.type = MessageType::TransferIn;
  in.unit = kUnitA;
  in.seq = 71;
  // The opposite mistake: an IN transfer on a number without the top bit, which marks the IN
  // direction in USB endpoint addresses.
  in.pipe = 0x01;
  in.length = 1;
  bus->send(in);
  EXPECT_TRUE(isResult(bus->next(), 71, TransferStatus::BadRequest));
}

TEST_F(SimulatorProcessTest, ControlledSignalsReachTheConversions) {
  ctlOk({"signal", "u1", "1", "dc,v=1.25"});
  const std::optional<Message> reply = exchange(kUnitA, "A0", 2);
  // Comparing the reply with its own data leaves just its presence, type and status to be tested,
  // since the value is worked out below. The conditional keeps an empty reply from being
  // dereferenced while the argument is built.
  ASSERT_TRUE(isReply(reply, TransferStatus::Ok, reply ? reply->data : Bytes{}));
  ASSERT_EQ(reply->data.size(), 2u);
  // The word comes high byte first and its code is the low 12 bits, so the top four are masked
  // off. 3072 is 0x0C00, three quarters of the way through the 4096 codes.
  EXPECT_EQ((reply->data[0] << 8 | reply->data[1]) & 0x0FFF, 3072);
}

TEST_F(SimulatorProcessTest, ARecordingDeliversEverySampleInOrder) {
  // The fastest clock (62.5 ns) fills the FIFO within about a millisecond; the unit then
  // reports the overrun and holds 16,384 whole pairs of the counter patterns.
  exchange(kUnitA, "E00000", 1);
  exchange(kUnitA, "B200", 1);
  std::optional<Message> poll;
  // The bound ends the loop if the unit never reports a change; the first status byte is then
  // still 0 and the overrun assertion below fails.
  for (int polls = 0; polls < 100000; ++polls) {
    poll = exchange(kUnitA, "C", 3);
    ASSERT_TRUE(poll && poll->data.size() == 3);
    if (poll->data[0] != 0) break;
  }
  ASSERT_EQ(poll->data[0], 1) << "overrun";
  // The count is in 16-bit words, high byte first: 0x80, 0x00 is 32,768 words, two for each of the
  // 16,384 pairs.
  ASSERT_EQ(poll->data[1] << 8 | poll->data[2], 32768);
  std::uint64_t n = 0;
  // Four reads of 0x4000 bytes make 65,536 bytes, which is 16,384 pairs of four bytes. The index n
  // runs on across the reads, so a pair lost between two of them shows up as well.
  for (int chunk = 0; chunk < 4; ++chunk) {
    const std::optional<Message> words = exchange(kUnitA, "D4000", 0x4000);
    ASSERT_TRUE(words);
    ASSERT_EQ(words->data.size(), 0x4000u);
    for (std::size_t i = 0; i < words->data.size(); i += 4, ++n) {
      const int ch1 = words->data[i] << 8 | words->data[i + 1];
      const int ch2 = words->data[i + 2] << 8 | words->data[i + 3];
      ASSERT_EQ(ch1, firmware::counterCode(0, 1, n)) << "pair " << n;
      // A CH2 word carries its top bit set beside the code. For the first pair the pattern's codes
      // are 0 and 2048, so the words are 0x0000 and 0x8800.
      ASSERT_EQ(ch2, 0x8000 | firmware::counterCode(2048, 1, n)) << "pair " << n;
    }
  }
}

// The simulator's clock is the host's CLOCK_MONOTONIC: the ticks it reports fall between the
// moments this process saw the start go out and come back, a period later, and agree with what
// each poll counted between its own two readings of the clock.
TEST_F(SimulatorProcessTest, SampleTimesAreOnTheHostsMonotonicClock) {
  constexpr std::int64_t kPeriodNs = 1'000'000;  // the period at power-up
  const auto monotonicNs = [] {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
  };
  const std::int64_t beforeStart = monotonicNs();
  exchange(kUnitA, "B000", 1);
  const std::int64_t afterStart = monotonicNs();
  std::int64_t sent = 0;
  std::int64_t replied = 0;
  int taken = 0;
  for (int polls = 0; polls < 1'000'000 && taken < 5; ++polls) {
    sent = monotonicNs();
    const std::optional<Message> poll = exchange(kUnitA, "C", 3);
    replied = monotonicNs();
    ASSERT_TRUE(poll && poll->data.size() == 3);
    taken = poll->data[1] << 8 | poll->data[2];
  }
  ASSERT_GE(taken, 5);

  const CommandOutput result = sim->ctl({"sample-time", "u1", "0", std::to_string(taken + 1)});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<std::int64_t> ticks;
  std::istringstream lines(result.out);
  std::int64_t index = 0;
  std::int64_t ns = 0;
  while (lines >> index >> ns) {
    EXPECT_EQ(index, static_cast<std::int64_t>(ticks.size()));
    ticks.push_back(ns);
  }
  ASSERT_GE(ticks.size(), static_cast<std::size_t>(taken)) << result.out;
  EXPECT_GE(ticks[0] - kPeriodNs, beforeStart);
  EXPECT_LE(ticks[0] - kPeriodNs, afterStart);
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i] - ticks[i - 1], kPeriodNs);
  EXPECT_LE(ticks[taken - 1], replied) << "the last sample the poll counted";
  if (ticks.size() > static_cast<std::size_t>(taken)) {
    EXPECT_GT(ticks[taken], sent) << "the first sample it did not count";
  }
}

TEST_F(SimulatorProcessTest, AClientThatBreaksTheProtocolIsDroppedAlone) {
  BusClient rude(sim->busName());
  rude.sendRaw({0xFF, 0xFF, 0xFF, 0xFF, 0x01});
  EXPECT_TRUE(rude.waitClosed());
  BusClient control(sim->busName(), simbus::Role::Control);
  Message out;
  out.type = MessageType::TransferOut;
  control.send(out);
  EXPECT_TRUE(control.waitClosed()) << "a control client may not move data";
  // The fixture's own client was connected throughout and must still be served after both others
  // were dropped.
  EXPECT_TRUE(isReply(exchange(kUnitA, "Z", 1), TransferStatus::Ok, {3}));
}

TEST_F(SimulatorProcessTest, ASecondSimulatorOnTheSameNameIsRefused) {
  // runSim() waits for the process to end, so a second simulator that wrongly kept running would
  // be killed at the deadline and give -1, not 1.
  const CommandOutput second = runSim({"run", "--bus-name", sim->busName()});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.err.find("already listens"), std::string::npos) << second.err;
  EXPECT_TRUE(isReply(exchange(kUnitA, "Z", 1), TransferStatus::Ok, {3}));
}

// Exit code 2 goes with a command line that is malformed, 1 with a well-formed command that the
// simulator cannot carry out on its present units.
struct CtlCase {
  std::vector<std::string> args;
  int exitCode;
  const char* outputHas;  // on standard output when it succeeds, on standard error otherwise
};

TEST_F(SimulatorProcessTest, ControlCommandsAnswerWithTheirExitCodes) {
  const CtlCase cases[] = {
      {{"list"}, 0, "u2 id=9 unit=2"},
      {{"--help"}, 0, "usage: pelmor-sim ctl"},
      {{}, 2, "usage: pelmor-sim ctl"},
      {{"--frobnicate", "list"}, 2, "bad option"},
      {{"bogus"}, 2, "unknown command"},
      {{"signal", "u1", "3", "dc"}, 2, "usage: signal"},
      {{"fault", "u1", "stall", "on", "lowercase"}, 2, "on LETTER"},
      {{"plug", "u7"}, 1, "no unit 'u7'"},
      {{"plug", "u1"}, 1, "already plugged"},
      {{"sample-time", "u1", "0"}, 1, "u1 has taken no sample 0"},
      {{"sample-time", "u1", "0", "0"}, 2, "usage: sample-time"},
  };
  for (const CtlCase& c : cases) {
    const CommandOutput result = sim->ctl(c.args);
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(result.exitCode, c.exitCode) << what;
    EXPECT_NE((c.exitCode == 0 ? result.out : result.err).find(c.outputHas), std::string::npos)
        << what << ": " << result.out << result.err;
  }
}

TEST(SimulatorCommandLine, BadArgumentsGiveUsageAndExitCodeTwo) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{}, 2},
      {{"serve"}, 2},
      {{"--help"}, 0},
      {{"run", "--help"}, 0},
      {{"run", "--unit", "300"}, 2},
      {{"run", "--bus-name"}, 2},
  };
  for (const auto& c : cases) {
    const CommandOutput result = runSim(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << (c.args.empty() ? "" : c.args.back());
    // The two streams are joined because the cases mix successful help with errors, and this test
    // does not pin down which stream carries the text.
    EXPECT_NE((result.out + result.err).find("usage:"), std::string::npos);
  }
}

TEST(SimulatorCommandLine, ControlWithNoSimulatorFails) {
  // A fresh unique name ensures that no simulator of another test is listening there.
  const CommandOutput result = runSim({"ctl", "--bus-name", uniqueBusName(), "list"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("no simulator"), std::string::npos) << result.err;
}

enum class StopBy { QuitCommand, Terminate, Interrupt };

class SimulatorStopTest : public ::testing::TestWithParam<StopBy> {};

// Each way of stopping must close a connection that still has a transfer waiting, exit with 0 and
// give up the bus name. The last is checked after waitExit(), when a ctl on that name must fail as
// it does with no simulator at all.
TEST_P(SimulatorStopTest, EndsCleanlyAndClosesEveryConnection) {
  SimProcess sim({"--unit", "1"});
  ASSERT_TRUE(sim.waitReady());
  BusClient bus(sim.busName());
  // This 1 is the bus number of the first unit plugged; that it equals the device ID here is a
  // coincidence.
  ASSERT_TRUE(isPlugEvent(bus.next(), MessageType::Attach, 1));
  bus.transferIn(1, 1, 1);  // still waiting when the simulator goes
  switch (GetParam()) {
    case StopBy::QuitCommand: {
      const CommandOutput quit = sim.ctl({"quit"});
      EXPECT_EQ(quit.exitCode, 0) << quit.err;
      break;
    }
    case StopBy::Terminate:
      sim.sendSignal(SIGTERM);
      break;
    case StopBy::Interrupt:
      sim.sendSignal(SIGINT);
      break;
  }
  EXPECT_TRUE(bus.waitClosed());
  EXPECT_EQ(sim.waitExit(), 0);
  EXPECT_EQ(runSim({"ctl", "--bus-name", sim.busName(), "list"}).exitCode, 1) << "gone";
}

INSTANTIATE_TEST_SUITE_P(Ways, SimulatorStopTest,
                         ::testing::Values(StopBy::QuitCommand, StopBy::Terminate,
                                           StopBy::Interrupt),
                         [](const ::testing::TestParamInfo<StopBy>& info) {
                           // googletest puts these names into the test names, so they must be
                           // unique and made of letters, digits or underscores.
                           switch (info.param) {
                             case StopBy::QuitCommand:
                               return "QuitCommand";
                             case StopBy::Terminate:
                               return "Sigterm";
                             default:
                               return "Sigint";
                           }
                         });

}  // namespace
}  // namespace pelmor::sim::testing
