// pelmor-sim's wiring end to end: units wired by run options, driven through the bus socket on
// the machine's clock, and the command line's checks of the wiring options.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bus_client.h"

namespace pelmor::sim::testing {
namespace {

using simbus::Message;
using simbus::TransferStatus;
using Bytes = std::vector<std::uint8_t>;

class WiredProcess {
 public:
  explicit WiredProcess(const std::vector<std::string>& args) : sim(args) {}

  // The IN result of one command; empty when something went wrong (a failure is added).
  Bytes exchange(std::uint32_t unit, std::string_view text, std::uint32_t length) {
    bus.transferOut(unit, ++seq, text);
    const auto out = bus.next();
    if (!out || out->status != static_cast<std::int32_t>(TransferStatus::Ok)) {
      ADD_FAILURE() << "OUT of " << text << " failed";
      return {};
    }
    bus.transferIn(unit, ++seq, length);
    const auto in = bus.next();
    if (!in || in->seq != seq) {
      ADD_FAILURE() << "no IN result for " << text;
      return {};
    }
    return in->data;
  }
  std::size_t fifoWords(std::uint32_t unit) {
    const Bytes reply = exchange(unit, "C", 3);
    return reply.size() == 3 ? static_cast<std::size_t>(reply[1] << 8 | reply[2]) : 0;
  }

  SimProcess sim;
  bool ready = sim.waitReady();
  BusClient bus{sim.busName()};
  bool attached = bus.next().has_value() && bus.next().has_value();
  std::uint32_t seq = 0;
};

TEST(WiringProcess, UnitsWiredByRunOptionsHoldTheSameSamples) {
  WiredProcess group({"--unit", "0:clock,tick-ns=100000", "--unit", "1:clock,tick-ns=100000",
                      "--wire-clock", "0:0,1", "--skew", "1:300"});
  ASSERT_TRUE(group.ready);
  ASSERT_TRUE(group.attached);
  const CommandOutput list = group.sim.ctl({"list"});
  EXPECT_NE(list.out.find("u1 id=0 "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("skew-ppm=300 clock-from=u1"), std::string::npos) << list.out;

  // Bus numbers 1 and 2 in the order of --unit. Both armed, then the clock output started.
  ASSERT_EQ(group.exchange(1, "B010", 1), Bytes{'B'});
  ASSERT_EQ(group.exchange(2, "B010", 1), Bytes{'B'});
  ASSERT_EQ(group.exchange(1, "F0031f", 1), Bytes{'F'});
  const auto deadline = std::chrono::steady_clock::now() + kSafetyDeadline;
  while (group.fifoWords(1) < 200 && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_EQ(group.exchange(1, "G10", 1), Bytes{'G'});  // the clock stops first
  const std::size_t words = group.fifoWords(1);
  ASSERT_GE(words, 200u);
  EXPECT_EQ(group.fifoWords(2), words) << "the same edges on both units";
  char fetch[8];
  std::snprintf(fetch, sizeof fetch, "D%04zx", words * 2);
  const Bytes first = group.exchange(1, fetch, static_cast<std::uint32_t>(words * 2));
  const Bytes second = group.exchange(2, fetch, static_cast<std::uint32_t>(words * 2));
  EXPECT_EQ(first.size(), words * 2);
  EXPECT_EQ(first, second) << "one time signal, one moment per sample index";
}

TEST(WiringProcess, BadWiringOptionsGiveUsageAndExitCodeTwo) {
  const std::vector<std::vector<std::string>> cases{
      {"--wire-clock", "0"},
      {"--wire-clock", ":1"},
      {"--skew", "0"},
      {"--wire-trigger", "0:"},
      {"--unit", "0", "--wire-clock", "0:5"},
      {"--unit", "0", "--skew", "0:fast"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"run", "--bus-name", uniqueBusName()};
    args.insert(args.end(), c.begin(), c.end());
    const CommandOutput result = runSim(args);
    EXPECT_EQ(result.exitCode, 2) << c.back() << ": " << result.err;
    EXPECT_FALSE(result.err.empty()) << c.back();
  }
}

}  // namespace
}  // namespace pelmor::sim::testing
