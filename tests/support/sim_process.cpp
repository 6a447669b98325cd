/*
 * Runs the simulator as a child process and talks to it over its bus. The constructor forks, sends
 * the child's standard output into a pipe and reads that until the ready line. After that, control
 * opens a fresh connection for each command and waits for one reply. Both waits use the same poll
 * loop with a deadline.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "simbus_protocol.h"
#include "simbus_socket.h"

namespace pelmor::testing {
namespace {

constexpr int kReadyTimeoutMs = 20000;
constexpr int kReplyTimeoutMs = 20000;

// Reads from `fd` until `done` says the bytes so far suffice, the peer closes, or time runs
// out. Waits with poll(), never by sleeping.
template <typename Done>
bool readUntil(int fd, std::vector<std::uint8_t>& bytes, int timeoutMs, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done(bytes)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A poll that times out or is interrupted goes back to the top, where the deadline fixed at
    // entry decides whether to go on.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    std::uint8_t chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return true;
}

}  // namespace

std::string SimProcess::uniqueBusName() {
  static std::atomic<int> counter{0};
  // The process ID separates test programs that run at once and the counter separates simulators
  // within one, as in pelmor-test.4711.0 and then pelmor-test.4711.1.
  return "pelmor-test." + std::to_string(getpid()) + "." + std::to_string(counter++);
}

SimProcess::SimProcess(const std::vector<std::string>& args, std::string busName)
    : busName_(std::move(busName)) {
  std::vector<std::string> argv = {PELMOR_SIM_PATH, "run", "--bus-name", busName_};
  argv.insert(argv.end(), args.begin(), args.end());
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of programs started later; dup2 clears the flag on its
  // copy, so the child's standard output survives execv.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    execv(cargs[0], cargs.data());
    _exit(127);
  }
  // With the parent's write end left open, a child that died early would give no end of file, and
  // the wait would run its full 20 seconds.
  close(pipeFds[1]);
  stdoutFd_ = pipeFds[0];
  std::vector<std::uint8_t> out;
  ready_ = readUntil(stdoutFd_, out, kReadyTimeoutMs, [](const std::vector<std::uint8_t>& b) {
    const std::string text(b.begin(), b.end());
    return text.find("ready\n") != std::string::npos;
  });
  EXPECT_TRUE(ready_) << "pelmor-sim did not become ready; it printed: "
                      << std::string(out.begin(), out.end());
}

SimProcess::~SimProcess() {
  terminate();
  if (stdoutFd_ >= 0) close(stdoutFd_);
}

void SimProcess::terminate() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  // Makes a second call, such as the destructor's after an explicit terminate, do nothing; the
  // reaped ID may belong to another process by then.
  pid_ = -1;
}

std::string SimProcess::control(const std::string& command) {
  const int fd = simbus::connectToSimulator(busName_);
  if (fd < 0) {
    ADD_FAILURE() << "cannot reach pelmor-sim for: " << command;
    return {};
  }
  simbus::Message hello;
  hello.type = simbus::MessageType::Hello;
  hello.role = simbus::Role::Control;
  simbus::Message request;
  request.type = simbus::MessageType::ControlRequest;
  request.text = command;
  std::vector<std::uint8_t> bytes = simbus::encode(hello);
  simbus::encode(request, bytes);
  std::string replyText;
  if (simbus::writeAll(fd, bytes)) {
    simbus::FrameReader reader;
    std::vector<std::uint8_t> in;
    std::optional<simbus::Message> reply;
    readUntil(fd, in, kReplyTimeoutMs, [&](std::vector<std::uint8_t>& b) {
      reader.feed(b.data(), b.size());
      // readUntil appends to this buffer, so without the clear the next round would feed the
      // reader the same bytes again.
      b.clear();
      reply = reader.next();
      return reply.has_value() || reader.failed();
    });
    if (!reply || reply->type != simbus::MessageType::ControlReply) {
      ADD_FAILURE() << "no reply from pelmor-sim to: " << command;
    } else {
      if (reply->status != 0)
        ADD_FAILURE() << "pelmor-sim refused '" << command << "': " << reply->text;
      replyText = reply->text;
    }
  }
  close(fd);
  return replyText;
}

}  // namespace pelmor::testing
