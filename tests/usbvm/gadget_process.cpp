/*
 * Runs a child program with its standard output on a pipe, steers it by signals and learns from
 * its output lines when a step is done. The constructor spawns it, waitReady() comes before the
 * signals, and unplug() ends it. A pid_ of -1 means there is no child, and then every wait or
 * signal method returns false at once.
 */
#include "gadget_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace pelmor::usbvm {
namespace {

// Only a safety net: enumeration in the emulated guest takes well under a second.
constexpr auto kSafetyNet = std::chrono::seconds(60);

}  // namespace

GadgetProcess::GadgetProcess(const std::string& program, const std::vector<std::string>& args) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the new program; the copy made by adddup2 lacks the
  // flag, so standard output survives the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // With the parent's write end closed, read() can report end of file once the child has gone.
  stdoutFd_ = fds[0];
}

GadgetProcess::~GadgetProcess() {
  unplug();
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
}

bool GadgetProcess::waitReady() {
  return waitForLine("ready");
}

bool GadgetProcess::silence() {
  return signalAndWaitFor(SIGUSR1, "silent");
}

bool GadgetProcess::answerAgain() {
  return signalAndWaitFor(SIGUSR2, "answering");
}

bool GadgetProcess::unplug() {
  if (pid_ < 0) return false;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const pid_t reaped = ::waitpid(pid_, &status, 0);
  // Forgetting the pid makes a second call, such as the destructor's, harmless to a process that
  // later gets the same number.
  pid_ = -1;
  return reaped > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool GadgetProcess::signalAndWaitFor(int signal, const std::string& line) {
  if (pid_ < 0 || ::kill(pid_, signal) != 0) return false;
  return waitForLine(line);
}

// Lines before the wanted one are dropped, later text is kept. With "x\nready\nsil" pending,
// waiting for "ready" discards "x" and leaves "sil" for the next call.
bool GadgetProcess::waitForLine(const std::string& line) {
  if (pid_ < 0 || stdoutFd_ < 0) return false;
  // One deadline covers the whole call, so unrelated output cannot extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + kSafetyNet;
  for (;;) {
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      const std::string got = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (got == line) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{stdoutFd_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[256];
    const ssize_t got = ::read(stdoutFd_, buffer, sizeof buffer);
    if (got <= 0) return false;  // the gadget ended
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace pelmor::usbvm
