// pelmor-redir as QEMU meets it: the real executable connects to the sockets where its peers
// listen, a usbredir parser on the accepted connection sees the unit, and the control line
// plugs and unplugs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "guest_peer.h"
#include "redir_descriptors.h"

extern char** environ;

namespace pelmor::redir {
namespace {

constexpr int kSafetyNetMs = 20000;

sim::UniqueFd listenAt(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  sim::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(socket.get(), 4) != 0) {
    socket.reset();
  }
  return socket;
}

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
    char pattern[] = "/tmp/pelmor-redir-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    unitListener = listenAt(dir + "/u1");
    controlListener = listenAt(dir + "/control");
    ASSERT_TRUE(unitListener && controlListener);
    const std::vector<std::string> args{PELMOR_REDIR_PATH, "--unit",        "7",
                                        "--socket",        dir + "/u1",     "--unplugged",
                                        "--control",       dir + "/control"};
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Its event lines ("plugged u1") are not this test's output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned =
        ::posix_spawn(&pid, PELMOR_REDIR_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    control = acceptFrom(controlListener);
    ASSERT_TRUE(control) << "pelmor-redir did not connect to its control socket";
  }

  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
  }

  std::string request(const std::string& line) {
    const std::string out = line + "\n";
    if (::write(control.get(), out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
      return "(not sent)";
    }
    std::string reply;
    char c = 0;
    while (readable(control.get()) && ::read(control.get(), &c, 1) == 1 && c != '\n') {
      reply += c;
    }
    return reply;
  }

  std::string dir;
  sim::UniqueFd unitListener;
  sim::UniqueFd controlListener;
  sim::UniqueFd control;
  pid_t pid = -1;
};

TEST_F(RedirProcessTest, ControlPlugsTheUnitWhichAnnouncesItselfAndUnplugClosesIt) {
  EXPECT_EQ(request("plug u1"), "ok");
  auto connection = acceptFrom(unitListener);
  ASSERT_TRUE(connection) << "plugging did not connect to the unit's socket";
  const int fd = connection.get();
  testing::GuestPeer guest(std::move(connection));
  while (!guest.connected && readable(fd) && guest.exchange()) {
  }
  ASSERT_TRUE(guest.connected);
  EXPECT_EQ(guest.connected->vendor_id, kVendorId);
  EXPECT_EQ(guest.connected->product_id, kProductId);

  EXPECT_EQ(request("unplug u1"), "ok");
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
  const sim::UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  ASSERT_TRUE(exited);
  control.reset();
  ASSERT_TRUE(readable(exited.get())) << "pelmor-redir still runs";
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A wire on the command line that names no unit: a clear error before any unit is plugged.
TEST(RedirProcessStartTest, WireToAMissingUnitEndsWithStatusTwo) {
  const std::vector<std::string> args{PELMOR_REDIR_PATH, "--unit",       "0",    "--socket",
                                      "/nonexistent",    "--wire-clock", "0:0,5"};
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, PELMOR_REDIR_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
}

}  // namespace
}  // namespace pelmor::redir
