// The control language in-process: argument checking, unit addressing, and what each command
// does to the units and to the bus clients.
#include "control_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bus_hub.h"
#include "firmware_wire.h"
#include "steady_clock.h"
#include "unit_table.h"

namespace pelmor::sim {
namespace {

using simbus::Message;
using simbus::MessageType;

// Takes the place of the sockets and keeps each message with its addressee, in the order sent.
class RecordingPeers : public BusPeers {
 public:
  void send(ClientId client, const Message& message) override {
    sent.emplace_back(client, message);
  }
  std::vector<std::pair<ClientId, Message>> sent;
};

constexpr ClientId kBusClient = 1;

// The simulator without its sockets, on a manual clock, with one bus client listening.
class InProcessSimulator {
 public:
  // The client joins before any unit is added, so it is there to hear of the first one.
  InProcessSimulator() { hub.busClientJoined(kBusClient); }

  ControlResult run(std::string_view request) { return control.run(request); }
  void runOk(std::string_view request) {
    const ControlResult result = run(request);
    ASSERT_EQ(result.status, kControlOk) << request << ": " << result.text;
  }
  // The Attach and Detach messages the bus client got, as "+N" and "-N".
  std::vector<std::string> plugEvents() {
    std::vector<std::string> events;
    for (const auto& [client, message] : peers.sent) {
      if (message.type == MessageType::Attach) events.push_back("+" + std::to_string(message.unit));
      if (message.type == MessageType::Detach) events.push_back("-" + std::to_string(message.unit));
    }
    return events;
  }
  // The replies that `text` gets from the firmware of `label`, each read whole.
  std::vector<std::vector<std::uint8_t>> answerTo(std::string_view label, std::string_view text) {
    firmware::UnitFirmware& unit = *units.find(label)->firmware();
    testing::sendCommand(unit, text);
    return testing::takeReplies(unit, 1024);
  }

  // No test here advances the clock, so simulated time stands still. The order of these members
  // matters: each one is built from those above it.
  firmware::ManualClock clock;
  UnitTable units{clock};
  RecordingPeers peers;
  BusHub hub{units, peers};
  // The external clock rate that a newly added unit starts with; `list` shows it as
  // ext-clock-hz=750.
  ControlCommands control{hub, 750.0};
};

// The simulator is a base of its own, so that a test can also build further ones without the
// fixture.
class ControlTest : public ::testing::Test, public InProcessSimulator {};

struct RequestCase {
  const char* request;
  int status;
};

TEST_F(ControlTest, ChecksArgumentsBeforeItActs) {
  // Each request on the same starting point: u1 (ID 3) plugged, u2 (ID 5) unplugged.
  const RequestCase cases[] = {
      {"", kControlUsage},
      {"bogus", kControlUsage},
      {"add", kControlUsage},
      {"add 256", kControlUsage},
      {"add three", kControlUsage},
      {"add 3 sine,freq=-1", kControlUsage},
      {"add 3 counter counter counter", kControlUsage},
      {"plug", kControlUsage},
      {"plug u9", kControlFailed},
      {"plug 7", kControlFailed},
      {"plug u1", kControlFailed},
      {"plug u2", kControlOk},
      {"unplug u2", kControlFailed},
      {"unplug 3", kControlOk},
      {"list everything", kControlUsage},
      {"signal u1 0 dc", kControlUsage},
      {"signal u1 1 square,volts=1", kControlUsage},
      {"signal u2 2 dc,v=1", kControlOk},
      {"edge u1 up", kControlUsage},
      {"edge u2 rising", kControlFailed},
      {"edge u1 falling", kControlOk},
      {"fault u1", kControlUsage},
      {"fault u1 bogus", kControlUsage},
      {"fault u1 stall 3", kControlUsage},
      {"fault u1 stray-bytes 70000", kControlUsage},
      {"fault u1 short-reply 2 on Q", kControlUsage},
      {"fault u1 short-reply 2 on", kControlUsage},
      {"fault u1 short-reply 2 at D", kControlUsage},
      {"fault u1 short-reply 2 on D again", kControlUsage},
      {"fault u1 overrun now", kControlUsage},
      {"fault u1 overrun", kControlFailed},
      {"fault u2 stall", kControlFailed},
      {"fault u1 short-reply 2 on D", kControlOk},
      {"fault u1 stall on C", kControlOk},
      {"fault u1 unplug-mid-transfer", kControlOk},
      {"input u1 2 high", kControlUsage},
      {"input u1 1 up", kControlUsage},
      {"input u2 1 high", kControlOk},
      {"ext-clock u1 -5", kControlUsage},
      {"ext-clock u1 2e7", kControlUsage},
      {"ext-clock u1 nan", kControlUsage},
      {"ext-clock u1 500.5", kControlOk},
      {"sample-time u1", kControlUsage},
      {"sample-time u1 -1", kControlUsage},
      {"sample-time u1 0 0", kControlUsage},
      {"sample-time u1 0 10001", kControlUsage},
      {"sample-time u1 0 5 0", kControlUsage},
      {"sample-time u1 0 5 1 9", kControlUsage},
      {"sample-time u2 0", kControlFailed},
      {"sample-time u1 0", kControlFailed},
      {"quit now", kControlUsage},
      {"help", kControlOk},
  };
  for (const RequestCase& c : cases) {
    InProcessSimulator fresh;
    fresh.runOk("add 3");
    fresh.runOk("add 5");
    fresh.runOk("unplug u2");
    const ControlResult result = fresh.run(c.request);
    EXPECT_EQ(result.status, c.status) << "'" << c.request << "': " << result.text;
    if (c.status != kControlOk) {
      EXPECT_FALSE(result.text.empty()) << "'" << c.request << "' says why";
    }
  }
}

TEST_F(ControlTest, UnitsAreAddressedByLabelOrByTheLatestWithTheirId) {
  EXPECT_EQ(run("add 3").text, "u1");
  EXPECT_EQ(run("add 4").text, "u2");
  EXPECT_EQ(run("add 3").text, "u3");
  runOk("unplug 3");
  runOk("unplug u1");
  runOk("plug u3");
  // "unplug 3" picks u3, the later of the two units with ID 3, which is on the bus as 3. When u3
  // is plugged again it gets the next number, 4, and not its old one.
  EXPECT_EQ(plugEvents(), (std::vector<std::string>{"+1", "+2", "+3", "-3", "-1", "+4"}));
  const std::string list = run("list").text;
  EXPECT_NE(list.find("u1 id=3 unplugged"), std::string::npos) << list;
  EXPECT_NE(list.find("u2 id=4 unit=2 acq=stopped"), std::string::npos) << list;
  EXPECT_NE(list.find("u3 id=3 unit=4"), std::string::npos) << list;
  EXPECT_NE(list.find("ext-clock-hz=750"), std::string::npos) << "add takes the run's rate";
}

TEST_F(ControlTest, AReplugKeepsTheSetupAndPowersUpAfresh) {
  runOk("add 9 dc,v=1.25");
  runOk("signal u1 2 random,seed=4");
  runOk("input u1 0 high");
  runOk("ext-clock u1 333");
  answerTo("u1", "G11");
  answerTo("u1", "B000");
  // Armed last, as the next command would use the fault up: before G11 or B000 it would be gone by
  // the time of the unplugging.
  runOk("fault u1 no-reply");
  runOk("unplug u1");
  runOk("plug u1");
  const std::string list = run("list").text;
  // Signals, input level and clock rate survive, while the acquisition started by B000 and the
  // armed fault are gone. The whole line is compared, so a change in any other field shows too.
  EXPECT_EQ(list,
            "u1 id=9 unit=2 acq=stopped fifo=0 faults=0 ch1=dc,v=1.25 ch2=random,seed=4 "
            "in0=high in1=low ext-clock-hz=333");
  // The first byte holds the levels, with D0 in bit 0, still wired high. D1 is an input again
  // although G11 had made it an output.
  EXPECT_EQ(
      answerTo("u1", "I"),
      (std::vector<std::vector<std::uint8_t>>{{0b01, firmware::kLineInput, firmware::kLineInput}}));
}

TEST_F(ControlTest, FaultArgumentsReachTheUnit) {
  runOk("add 6");
  // In order: a fault for a letter stays armed through other commands.
  const struct {
    const char* fault;  // nullptr: none armed at this step
    const char* command;
    std::vector<std::size_t> replyLengths;
  } steps[] = {
      {"short-reply", "Z", {0}},        {"short-reply 2", "C", {2}}, {"stray-bytes 4", "I", {3, 4}},
      {"stray-bytes", "Z", {1, 1}},     {"no-reply on J", "Z", {1}}, {nullptr, "J", {}},
      {"short-reply 1 on I", "C", {3}}, {nullptr, "I", {1}},
  };
  // All steps run on one unit, so each also shows that the fault before it is used up: Z gives {1,
  // 1} with a stray byte, then {1} again. "no-reply on J" passes over that Z and takes effect on
  // the J after it.
  for (const auto& step : steps) {
    if (step.fault != nullptr) runOk("fault u1 " + std::string(step.fault));
    std::vector<std::size_t> lengths;
    for (const auto& reply : answerTo("u1", step.command)) lengths.push_back(reply.size());
    EXPECT_EQ(lengths, step.replyLengths) << (step.fault ? step.fault : "") << ", " << step.command;
  }
}

TEST_F(ControlTest, OverrunEndsARunningAcquisitionAndQuitEndsTheSimulator) {
  runOk("add 6");
  // The overrun needs a running acquisition and is refused without one.
  answerTo("u1", "B000");
  runOk("fault u1 overrun");
  EXPECT_EQ(answerTo("u1", "C").front().front(), firmware::kStatusOverrun);
  const ControlResult quit = run("quit");
  EXPECT_EQ(quit.status, kControlOk);
  EXPECT_TRUE(quit.quit);
  // The flag belongs to the result of one request. It only tells the caller to end, and the
  // control object still answers afterwards.
  EXPECT_FALSE(run("list").quit);
}

TEST_F(ControlTest, SampleTimeListsTheTicksOfTheSamplesTakenSoFar) {
  runOk("add 6");
  clock.advanceNs(2'000'000);
  answerTo("u1", "B000");  // 1 ms: sample n at 3 ms + n ms
  clock.advanceNs(10'500'000);
  const struct {
    const char* request;
    int status;
    const char* text;
  } cases[] = {
      {"sample-time u1 0", kControlOk, "0 3000000"},
      {"sample-time u1 9", kControlOk, "9 12000000"},
      {"sample-time u1 2 3", kControlOk, "2 5000000\n3 6000000\n4 7000000"},
      {"sample-time u1 1 100 4", kControlOk, "1 4000000\n5 8000000\n9 12000000"},
      {"sample-time u1 18446744073709551615 2", kControlFailed,
       "u1 has taken no sample 18446744073709551615 (10 taken by its current or last "
       "acquisition)"},
      {"sample-time u1 10", kControlFailed,
       "u1 has taken no sample 10 (10 taken by its current or last acquisition)"},
  };
  for (const auto& c : cases) {
    const ControlResult result = run(c.request);
    EXPECT_EQ(result.status, c.status) << c.request;
    EXPECT_EQ(result.text, c.text) << c.request;
  }
  EXPECT_NE(run("help").text.find("sample-time UNIT INDEX [COUNT [STEP]]"), std::string::npos);

  // More clock changes than the unit keeps: the first samples' times are gone, and it says so.
  for (std::size_t i = 0; i <= firmware::kKeptClockSegments; ++i) {
    clock.advanceNs(1'500'000);
    runOk(i % 2 == 0 ? "skew u1 10" : "skew u1 0");
  }
  const ControlResult forgotten = run("sample-time u1 0");
  EXPECT_EQ(forgotten.status, kControlFailed);
  EXPECT_NE(forgotten.text.find("u1 no longer knows when sample 0 was taken"), std::string::npos)
      << forgotten.text;
}

}  // namespace
}  // namespace pelmor::sim
