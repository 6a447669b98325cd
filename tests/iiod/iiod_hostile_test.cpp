// pelmor-iiod against clients that misbehave: garbage, half commands, huge lengths, floods of
// connections, peers outside the allow-list, a reader that stops reading. None may harm the
// others.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "iiod_process.h"
#include "sim_process.h"

namespace pelmor::testing {
namespace {

using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A well-behaved client still gets its answers.
void expectServed(const IiodServer& server) {
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("VERSION\r\nREAD iio:device3 unit_id\r\n"));
  EXPECT_EQ(client.line(), "0.24.pelmor0");
  EXPECT_EQ(client.line(), "1");
  EXPECT_EQ(client.line(), "3");
}

struct HostileCase {
  std::string name;
  std::string bytes;
  std::vector<std::string> replies;         // the lines the server answers, in order
  bool closes;                              // the server then ends the connection
  std::vector<std::string> onLineEnd = {};  // what a line end after the bytes is answered
};

class IiodHostileInputTest : public ::testing::TestWithParam<HostileCase> {
 protected:
  SimProcess sim_{{"--unit", "3"}};
  IiodServer server_{sim_.busName()};
};

TEST_P(IiodHostileInputTest, IsAnsweredOrDroppedWithoutHarmToOthers) {
  const HostileCase& c = GetParam();
  ASSERT_TRUE(server_.started());
  RawClient bystander(server_.port());  // connected before, served after
  RawClient hostile(server_.port());
  ASSERT_TRUE(hostile.send(c.bytes));
  for (const std::string& reply : c.replies) EXPECT_EQ(hostile.line(), reply) << c.name;
  if (c.closes) {
    EXPECT_TRUE(hostile.closedByServer()) << c.name;
  }
  expectServed(server_);
  ASSERT_TRUE(bystander.send("READ iio:device3 INPUT voltage0 scale\r\n"));
  EXPECT_EQ(bystander.line(), "11");
  EXPECT_EQ(bystander.line(), "1.220703125");
  // A hostile client that stays connected still gets answers to sound commands.
  if (!c.closes) {
    ASSERT_TRUE(hostile.send("\nVERSION\r\n"));
    for (const std::string& reply : c.onLineEnd) EXPECT_EQ(hostile.line(), reply) << c.name;
    EXPECT_EQ(hostile.line(), "0.24.pelmor0") << c.name;
  }
}

std::string binaryGarbage() {
  std::string bytes;
  for (int i = 0; i < 3000; ++i)
    bytes += static_cast<char>((i * 37 + 11) % 256 == '\n' ? 0 : (i * 37 + 11) % 256);
  return bytes + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, IiodHostileInputTest,
    ::testing::Values(
        HostileCase{"garbage_line", "\x01\x02 hello \xff\r\n", {"-22"}, false},
        HostileCase{"binary_garbage", binaryGarbage(), {"-22"}, false},
        HostileCase{"overlong_line", std::string(100000, 'A') + "\r\n", {"-22"}, false},
        HostileCase{"half_command", "READ iio:device3 unit", {}, false, {"-2"}},
        HostileCase{"unknown_device",
                    "READ iio:device9 unit_id\r\nOPEN nothing 1 00000001\r\n",
                    {"-19", "-19"},
                    false},
        HostileCase{"bad_mask",
                    "OPEN iio:device3 16 0000000z\r\nOPEN iio:device3 16 0004\r\n"
                    "OPEN iio:device3 16 00000004\r\n",
                    {"-22", "-22", "-22"},
                    false},
        HostileCase{"read_without_open",
                    "READBUF iio:device3 64\r\nCLOSE iio:device3\r\n",
                    {"-9", "-6"},
                    false},
        HostileCase{
            "huge_readbuf_length", "READBUF iio:device3 99999999999999999999\r\n", {"-22"}, false},
        HostileCase{"huge_write_length",
                    "WRITE iio:device3 trigger_level 18446744073709551615\r\n",
                    {"-27"},
                    true},
        HostileCase{"exit", "EXIT\r\n", {}, true}),
    [](const auto& info) { return info.param.name; });

class IiodLimitsTest : public ::testing::Test {
 protected:
  SimProcess sim_{{"--unit", "3"}};
};

TEST_F(IiodLimitsTest, ConnectionsOverTheLimitAreClosedAtOnceAndTheRestServed) {
  IiodServer server(sim_.busName(), {"--max-clients", "8"});
  ASSERT_TRUE(server.started());
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(held.back()->send("VERSION\r\n"));
    ASSERT_EQ(held.back()->line(), "0.24.pelmor0");  // admitted and served
  }
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 200; ++i) flood.push_back(std::make_unique<RawClient>(server.port()));
  for (auto& c : flood) EXPECT_TRUE(c->closedByServer());
  EXPECT_TRUE(server.waitForLog("refused, already 8 clients"));
  ASSERT_TRUE(held.front()->send("READ iio:device3 unit_id\r\n"));
  EXPECT_EQ(held.front()->line(), "1");
  held.clear();
  flood.clear();
  // Once they are gone the server admits new clients again.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool served = false;
  while (!served && std::chrono::steady_clock::now() < deadline) {
    RawClient c(server.port());
    served = c.send("VERSION\r\n") && c.line(2s) == "0.24.pelmor0";
  }
  EXPECT_TRUE(served);
}

TEST_F(IiodLimitsTest, PeersOutsideTheAllowListAreClosedAtAccept) {
  IiodServer refusing(sim_.busName(), {"--allow", "10.0.0.0/8", "--allow", "::1/128"});
  ASSERT_TRUE(refusing.started());
  RawClient outsider(refusing.port());
  EXPECT_TRUE(outsider.closedByServer());
  EXPECT_TRUE(refusing.waitForLog("refused, not in the allowed networks")) << refusing.log();
  const ChildOutcome info = runProgram({"iio_info", "-u", refusing.uri()});
  EXPECT_NE(info.exitStatus, 0);

  IiodServer admitting(sim_.busName(), {"--allow", "10.0.0.0/8", "--allow", "127.0.0.0/8"});
  ASSERT_TRUE(admitting.started());
  expectServed(admitting);
}

TEST_F(IiodLimitsTest, AReaderThatStopsReadingIsDroppedAndItsRecordingStopped) {
  IiodServer server(sim_.busName(), {"--stall-timeout", "300", "--send-buffer", "4096"});
  ASSERT_TRUE(server.started());
  RawClient fast(server.port());
  ASSERT_TRUE(fast.send("WRITE iio:device3 sampling_frequency 6\r\n20000\n"));
  ASSERT_EQ(fast.line(), "6");
  // It asks for endless samples and reads none of them.
  RawClient stalled(server.port(), 4096);
  ASSERT_TRUE(stalled.send("OPEN iio:device3 1024 00000001\r\nREADBUF iio:device3 4000000000\r\n"));
  EXPECT_TRUE(server.waitForLog("client stalled")) << server.log();
  EXPECT_TRUE(server.waitForLog("pelmor-q8-3: recording stopped: client stalled")) << server.log();
  // The others are served all along, and the unit is free again.
  ASSERT_TRUE(fast.send("READ iio:device3 recording_state\r\n"));
  fast.line();
  EXPECT_EQ(fast.line(), "ended");
  ASSERT_TRUE(fast.send("OPEN iio:device3 16 00000001\r\n"));
  EXPECT_EQ(fast.line(), "0");
}

TEST_F(IiodLimitsTest, BadCommandLinesAreRefusedWithUsage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--listen", "localhost"},
                                               {"--allow", "10.0.0.0/40"},
                                               {"--max-clients", "0"},
                                               {"--frobnicate"},
                                               {"--listen"}}) {
    std::vector<std::string> argv = {PELMOR_IIOD_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildOutcome r = runProgram(argv);
    EXPECT_EQ(r.exitStatus, 2) << args[0];
    EXPECT_TRUE(contains(r.err, "usage: pelmor-iiod")) << r.err;
  }
}

}  // namespace
}  // namespace pelmor::testing
