#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace pelmor::testing {
namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// An anonymous file in memory; output collected there never blocks the child the way a full
// pipe would.
int memoryFile(const char* name, const std::string& contents = {}) {
  const int fd = static_cast<int>(::memfd_create(name, MFD_CLOEXEC));
  if (fd < 0) return -1;
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string readAll(int fd) {
  std::string text;
  if (fd < 0) return text;
  ::lseek(fd, 0, SEEK_SET);
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

// The test's environment with `extra` laid over it, as "KEY=value" strings.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> all;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string key = text.substr(0, text.find('='));
    if (!extra.contains(key)) all.push_back(text);
  }
  for (const auto& [key, value] : extra) all.push_back(key + "=" + value);
  return all;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, const ChildSetup& setup) {
  if (argv.empty()) return;
  // Everything the child needs is made before fork: between fork and exec it only moves
  // descriptors and sets limits, which is safe in a process with threads. Every descriptor
  // made here is close-on-exec, so that no other child started meanwhile holds one.
  std::vector<std::string> environment = environmentWith(setup.env);
  std::vector<char*> args = pointersTo(argv);
  std::vector<char*> envp = pointersTo(environment);

  int in = setup.input.empty() ? ::open("/dev/null", O_RDONLY | O_CLOEXEC)
                               : memoryFile("child-stdin", setup.input);
  int out = -1;
  int err = -1;
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (setup.stdoutPath) {
    out = ::open(setup.stdoutPath->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  } else if (setup.pipeStdout && ::pipe2(outPipe, O_CLOEXEC) == 0) {
    out = outPipe[1];
    stdoutPipe_ = outPipe[0];
  } else if (!setup.pipeStdout) {
    stdoutCapture_ = memoryFile("child-stdout");
    out = ::fcntl(stdoutCapture_, F_DUPFD_CLOEXEC, 0);
  }
  if (setup.inheritStderr) {
    err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  } else if (setup.pipeStderr && ::pipe2(errPipe, O_CLOEXEC) == 0) {
    err = errPipe[1];
    stderrPipe_ = errPipe[0];
  } else if (!setup.pipeStderr) {
    stderrCapture_ = memoryFile("child-stderr");
    err = ::fcntl(stderrCapture_, F_DUPFD_CLOEXEC, 0);
  }
  if (in < 0 || out < 0 || err < 0) {
    closeFd(in);
    closeFd(out);
    closeFd(err);
    return;
  }

  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (setup.fileSizeLimit) {
      const rlimit limit{*setup.fileSizeLimit, *setup.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (setup.openFiles) {
      const rlimit limit{*setup.openFiles, *setup.openFiles};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  closeFd(in);
  closeFd(out);
  closeFd(err);
  if (pid_ < 0) return;
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  closeFd(pidFd_);
  closeFd(stdoutPipe_);
  closeFd(stderrPipe_);
  closeFd(stdoutCapture_);
  closeFd(stderrCapture_);
}

void ChildProcess::signal(int signalNumber) const {
  if (pid_ > 0) ::kill(pid_, signalNumber);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds safetyNet) {
  const auto deadline = Clock::now() + safetyNet;
  while (stdoutPipe_ >= 0) {
    const auto end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd readable{stdoutPipe_, POLLIN, 0};
    const int ready = ::poll(&readable, 1, millisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(stdoutPipe_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

int ChildProcess::takeStdout() {
  const int fd = stdoutPipe_;
  stdoutPipe_ = -1;
  return fd;
}

int ChildProcess::takeStderr() {
  const int fd = stderrPipe_;
  stderrPipe_ = -1;
  return fd;
}

ChildOutcome ChildProcess::wait(std::chrono::milliseconds safetyNet) {
  ChildOutcome outcome;
  if (pid_ <= 0) return outcome;
  if (pidFd_ >= 0) {
    const auto deadline = Clock::now() + safetyNet;
    pollfd done{pidFd_, POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&done, 1, millisecondsLeft(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      outcome.hung = true;
      ::kill(pid_, SIGKILL);
    }
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  reaped_ = true;
  outcome.exited = !outcome.hung && WIFEXITED(status);
  outcome.exitStatus = outcome.exited ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  outcome.out = readAll(stdoutCapture_);
  outcome.err = readAll(stderrCapture_);
  return outcome;
}

ChildOutcome runProgram(const std::vector<std::string>& argv, const ChildSetup& setup,
                        std::chrono::milliseconds safetyNet) {
  ChildProcess child(argv, setup);
  return child.wait(safetyNet);
}

}  // namespace pelmor::testing
