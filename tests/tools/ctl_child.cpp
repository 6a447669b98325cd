#include "ctl_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace pelmor::testing {
namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

std::int64_t completeLines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

}  // namespace

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  dir_ = std::filesystem::temp_directory_path() /
         ("pelmorctl-test." + std::to_string(getpid()) + "." + std::to_string(counter++));
  std::filesystem::create_directories(dir_);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

CtlChild::CtlChild(const ScratchDir& scratch, const std::optional<std::string>& busName,
                   const std::vector<std::string>& args, const CtlSetup& setup) {
  static std::atomic<int> counter{0};
  const std::string tag = std::to_string(counter++);
  ownStdout_ = !setup.stdoutPath;
  outPath_ = setup.stdoutPath ? *setup.stdoutPath : scratch.path("stdout." + tag);
  errPath_ = scratch.path("stderr." + tag);
  std::vector<std::string> argv = {PELMORCTL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    // The simulator is chosen as every client of the library chooses it.
    if (busName) setenv("PELMOR_SIM_BUS", busName->c_str(), 1);
    const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | (ownStdout_ ? O_TRUNC : 0), 0600);
    const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (setup.fileSizeLimit) {
      const rlimit limit{*setup.fileSizeLimit, *setup.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    execv(cargs[0], cargs.data());
    _exit(127);
  }
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

CtlChild::~CtlChild() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (pidFd_ >= 0) close(pidFd_);
}

void CtlChild::signal(int signalNumber) const {
  if (pid_ > 0) kill(pid_, signalNumber);
}

CtlOutcome CtlChild::wait(std::chrono::seconds safetyNet) {
  CtlOutcome outcome;
  if (pid_ <= 0) return outcome;
  pollfd p{pidFd_, POLLIN, 0};
  if (pidFd_ >= 0 && poll(&p, 1, static_cast<int>(safetyNet.count() * 1000)) == 0) {
    ADD_FAILURE() << "pelmorctl did not exit; killing it";
    kill(pid_, SIGKILL);
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  if (ownStdout_) outcome.out = readFile(outPath_);
  outcome.err = readFile(errPath_);
  return outcome;
}

CtlOutcome runCtl(const ScratchDir& scratch, const std::optional<std::string>& busName,
                  const std::vector<std::string>& args, const CtlSetup& setup) {
  CtlChild child(scratch, busName, args, setup);
  return child.wait();
}

bool waitForLines(const std::filesystem::path& file, std::int64_t lines,
                  std::chrono::seconds safetyNet) {
  return waitForFile(
      file, [&] { return completeLines(file) >= lines; }, safetyNet);
}

bool waitForBytes(const std::filesystem::path& file, std::uintmax_t bytes,
                  std::chrono::seconds safetyNet) {
  return waitForFile(
      file,
      [&] {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        return !error && size >= bytes;
      },
      safetyNet);
}

bool waitForFile(const std::filesystem::path& file, const std::function<bool()>& done,
                 std::chrono::seconds safetyNet) {
  const auto deadline = Clock::now() + safetyNet;
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // Watching the directory also sees the file being created.
  inotify_add_watch(watch, file.parent_path().c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
  bool enough = false;
  while (!(enough = done()) && millisecondsLeft(deadline) > 0) {
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, millisecondsLeft(deadline)) > 0) {
      char events[4096];
      while (read(watch, events, sizeof events) > 0) {
      }
    }
  }
  close(watch);
  return enough;
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace pelmor::testing
