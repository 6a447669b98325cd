// pelmor-sim under more clients than it serves: a connection limit, its descriptor limit and a
// bound on what unfinished frames may hold. Every client it will not serve is told so.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus_client.h"

namespace pelmor::sim::testing {
namespace {

using simbus::Message;
using simbus::MessageType;
using simbus::RefusalReason;

// A client connected at the kernel's level. A connect finds the simulator's queue of waiting
// connections full now and then while many arrive at once; it is tried again until it gets in.
std::unique_ptr<BusClient> connectClient(const std::string& busName) {
  const auto deadline = std::chrono::steady_clock::now() + kSafetyDeadline;
  for (;;) {
    auto client = std::make_unique<BusClient>(busName);
    if (client->connected() || std::chrono::steady_clock::now() > deadline) return client;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the queue has no event to wait on
  }
}

::testing::AssertionResult isRefusal(const std::optional<Message>& message, RefusalReason reason,
                                     const std::string& words) {
  if (!message) return ::testing::AssertionFailure() << "closed without a refusal";
  if (message->status != static_cast<std::int32_t>(reason) ||
      message->text.find(words) == std::string::npos) {
    return ::testing::AssertionFailure()
           << "refused with " << message->status << ": " << message->text;
  }
  return ::testing::AssertionSuccess();
}

struct LimitCase {
  std::string name;
  std::vector<std::string> args;
  std::optional<unsigned> openFiles;  // the simulator's descriptor limit
  int idleClients;                    // more than it serves
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class SimulatorClientLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SimulatorClientLimit, ClientsBeyondItAreToldTheyAreRefusedAndServedOncePlacesFree) {
  const LimitCase& c = GetParam();
  SimProcess sim(c.args, SimOptions{.openFiles = c.openFiles});
  ASSERT_TRUE(sim.waitReady());
  std::vector<std::unique_ptr<BusClient>> idle;
  for (int i = 0; i < c.idleClients; ++i) idle.push_back(connectClient(sim.busName()));

  auto late = connectClient(sim.busName());
  ASSERT_TRUE(late->connected());
  EXPECT_TRUE(isRefusal(late->waitRefused(), RefusalReason::TooManyClients, "too many clients"));
  EXPECT_TRUE(late->waitClosed());
  const CommandOutput refused = sim.ctl({"list"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("refused this connection: too many clients"), std::string::npos)
      << refused.err;

  // Closed connections give their places back: the next client is served. Each is left until
  // the simulator has closed it too, which it does once it has given the place back.
  for (std::size_t i = idle.size() / 2; i < idle.size(); ++i) ASSERT_TRUE(idle[i]->leave());
  idle.resize(idle.size() / 2);
  const CommandOutput served = sim.ctl({"list"});
  EXPECT_EQ(served.exitCode, 0) << served.err;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SimulatorClientLimit,
    ::testing::Values(
        LimitCase{"ItsOwnLimit", {"--max-clients", "8"}, std::nullopt, 12},
        // The limit that the descriptors leave room for.
        LimitCase{"TheDescriptorLimit", {}, 64, 70},
        // Descriptors run out before the connection limit: the spare one refuses clients,
        // where the simulator once spun on a listener it could not take from.
        LimitCase{"DescriptorsRunOutFirst", {"--max-clients", "1000"}, 64, 70}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST(SimulatorMemoryBound, UnfinishedFramesOfManyClientsHoldABoundedAmount) {
  SimProcess sim;
  ASSERT_TRUE(sim.waitReady());
  const long before = residentKib(sim.pid());
  ASSERT_GT(before, 0);

  // A frame of the largest size allowed, all but its last byte: a control request whose text
  // never ends.
  const std::uint32_t text = simbus::kMaxPayload - 64;
  const std::uint32_t payload = 1 + 4 + text;
  std::vector<std::uint8_t> unfinished;
  for (int i = 0; i < 4; ++i) unfinished.push_back(static_cast<std::uint8_t>(payload >> (8 * i)));
  unfinished.push_back(static_cast<std::uint8_t>(MessageType::ControlRequest));
  for (int i = 0; i < 4; ++i) unfinished.push_back(static_cast<std::uint8_t>(text >> (8 * i)));
  unfinished.resize(4 + payload - 1, 'x');

  constexpr int kClients = 300;
  std::vector<std::unique_ptr<BusClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(connectClient(sim.busName()));
    clients.back()->sendRaw(unfinished);  // returns once taken, or refused
  }
  // Held whole, they would take 300 MiB (more under a sanitizer); the bound is a few MiB.
  const long grownKib = residentKib(sim.pid()) - before;
  EXPECT_LT(grownKib, 64 * 1024) << "the simulator grew by " << grownKib << " KiB";
  EXPECT_TRUE(isRefusal(clients.back()->waitRefused(), RefusalReason::TooMuchUnfinished,
                        "unfinished frames"));
  const CommandOutput served = sim.ctl({"list"});
  EXPECT_EQ(served.exitCode, 0) << "a client with whole frames is still served: " << served.err;
}

TEST(SimulatorOtherUser, ControlFromAnotherUserIsToldWhy) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run a client as another user";
  }
  const std::string reachable = "setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                                std::string(simulatorPath()) + "' --help >/dev/null 2>&1";
  if (std::system(reachable.c_str()) != 0) {
    GTEST_SKIP() << "the build tree is out of another user's reach";
  }
  SimProcess sim;
  ASSERT_TRUE(sim.waitReady());
  const std::string errors =
      (std::filesystem::temp_directory_path() / ("pelmor-other-user." + sim.busName())).string();
  const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                              std::string(simulatorPath()) + "' ctl --bus-name '" + sim.busName() +
                              "' list 2>'" + errors + "'";
  const int status = std::system(command.c_str());
  std::ifstream in(errors);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(errors);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(text,
            "pelmor-sim ctl: the simulator at '" + sim.busName() + "' runs under another user\n");
}

}  // namespace
}  // namespace pelmor::sim::testing
