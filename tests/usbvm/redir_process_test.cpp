// pelmor-redir as QEMU meets it: the real executable connects to the sockets where its peers
// listen, a usbredir parser on the accepted connection sees the unit, and the control line
// plugs and unplugs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "guest_peer.h"
#include "redir_descriptors.h"
#include "scratch_dir.h"
#include "unix_listener.h"

namespace pelmor::redir {
namespace {

constexpr int kSafetyNetMs = 20000;

// Accepts one connection, or gives up at the safety net.
sim::UniqueFd acceptFrom(const sim::UniqueFd& listener) {
  pollfd ready{listener.get(), POLLIN, 0};
  if (::poll(&ready, 1, kSafetyNetMs) != 1) return {};
  return sim::UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

// Blocks until `fd` is readable; false at the safety net.
bool readable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, kSafetyNetMs) == 1;
}

class RedirProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch.str();
    unitListener = listenAt(dir + "/u1");
    controlListener = listenAt(dir + "/control");
    ASSERT_TRUE(unitListener && controlListener);
    pelmor::testing::ChildSetup setup;
    setup.stdoutPath = "/dev/null";  // its event lines ("plugged u1") are not this test's output
    setup.inheritStderr = true;
    redir = std::make_unique<pelmor::testing::ChildProcess>(
        std::vector<std::string>{PELMOR_REDIR_PATH, "--unit", "7", "--socket", dir + "/u1",
                                 "--unplugged", "--control", dir + "/control"},
        setup);
    ASSERT_TRUE(redir->started());
    control = acceptFrom(controlListener);
    ASSERT_TRUE(control) << "pelmor-redir did not connect to its control socket";
  }

  void TearDown() override {
    if (redir && redir->pid() > 0) {
      redir->signal(SIGTERM);
      redir->wait();
    }
  }

  std::string request(const std::string& line) {
    const std::string out = line + "\n";
    if (::write(control.get(), out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
      return "(not sent)";
    }
    std::string reply;
    char c = 0;
    // Reading single bytes stops exactly at the newline, so nothing of a later reply is swallowed
    // and no buffer has to survive between calls. On a timeout or a closed connection the caller
    // gets what came so far, possibly an empty string.
    while (readable(control.get()) && ::read(control.get(), &c, 1) == 1 && c != '\n') {
      reply += c;
    }
    return reply;
  }

  pelmor::testing::ScratchDir scratch{"pelmor-redir-test"};
  std::string dir;
  sim::UniqueFd unitListener;
  sim::UniqueFd controlListener;
  sim::UniqueFd control;
  std::unique_ptr<pelmor::testing::ChildProcess> redir;
};

TEST_F(RedirProcessTest, ControlPlugsTheUnitWhichAnnouncesItselfAndUnplugClosesIt) {
  EXPECT_EQ(request("plug u1"), "ok");
  auto connection = acceptFrom(unitListener);
  ASSERT_TRUE(connection) << "plugging did not connect to the unit's socket";
  // Taken before the move, which empties connection; the number is still needed for polling while
  // guest owns the descriptor.
  const int fd = connection.get();
  testing::GuestPeer guest(std::move(connection));
  // The greeting and the device announcement may take several rounds, so the loop runs until the
  // device is known, the peer closes or the safety net expires.
  while (!guest.connected && readable(fd) && guest.exchange()) {
  }
  ASSERT_TRUE(guest.connected);
  EXPECT_EQ(guest.connected->vendor_id, kVendorId);
  EXPECT_EQ(guest.connected->product_id, kProductId);

  EXPECT_EQ(request("unplug u1"), "ok");
  // Stays true if the wait times out, so a connection that is never closed fails the test instead
  // of hanging it.
  bool open = true;
  while (open && readable(fd)) open = guest.exchange();
  EXPECT_FALSE(open) << "unplugging closes the unit's connection";
}

TEST_F(RedirProcessTest, BadRequestsAreAnsweredWithTheirReason) {
  EXPECT_EQ(request("plug u2"), "error: no unit u2");
  EXPECT_EQ(request("wiggle u1").rfind("error: unknown request 'wiggle' (plug UNIT |", 0), 0u);
  EXPECT_EQ(request("plug"), "error: usage: plug UNIT");
  EXPECT_EQ(request("silence all"), "ok");
  EXPECT_EQ(request("fault u1 stall"), "error: u1 is not plugged");
  EXPECT_EQ(request("fault u1 wobble").rfind("error: unknown fault kind 'wobble'", 0), 0u);
  EXPECT_EQ(request("fault u1 stall 3"), "error: stall takes no count '3'");
  EXPECT_EQ(request("fault u1 short-reply 2 on Q"),
            "error: expected: on LETTER (one of ABCDEFGHIJZ)");
  EXPECT_EQ(request("overrun u1"), "error: u1 is not plugged");
  EXPECT_EQ(request("wire clock u1 u1"), "ok") << "a wire outlives unplugging";
  EXPECT_EQ(request("signal 7 2 clock,tick-ns=1000"), "ok") << "a unit by its device ID";
}

TEST_F(RedirProcessTest, EndsWhenTheControlConnectionCloses) {
  control.reset();
  const pelmor::testing::ChildOutcome ended = redir->wait(std::chrono::milliseconds(kSafetyNetMs));
  ASSERT_FALSE(ended.hung) << "pelmor-redir still runs";
  EXPECT_TRUE(ended.exited && ended.exitStatus == 0);
}

// A wire on the command line that names no unit: a clear error before any unit is plugged.
TEST(RedirProcessStartTest, WireToAMissingUnitEndsWithStatusTwo) {
  const std::vector<std::string> args{PELMOR_REDIR_PATH, "--unit",       "0",    "--socket",
                                      "/nonexistent",    "--wire-clock", "0:0,5"};
  const pelmor::testing::ChildOutcome ended = pelmor::testing::runProgram(args);
  EXPECT_TRUE(ended.exited && ended.exitStatus == 2) << "status " << ended.exitStatus;
}

}  // namespace
}  // namespace pelmor::redir
