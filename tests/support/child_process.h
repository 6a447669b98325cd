// A program run as a child process, the way a person or a service manager runs it: with its
// arguments, some environment, a standard input, resource limits, and its output collected.
//
// One thread uses a ChildProcess. Every wait blocks on a descriptor (a pipe or a pidfd); the
// deadlines are only a safety net against a hang.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelmor::testing {

struct ChildOutcome {
  bool exited = false;  // it ended by exit() (not by a signal, nor killed at the safety net)
  int exitStatus = -1;  // its exit status; -1 when it did not exit normally
  int signal = 0;       // the signal that ended it, or 0
  bool hung = false;    // still running at the safety net, and killed there
  std::string out;      // what it wrote to standard output (unless that went elsewhere)
  std::string err;      // what it wrote to standard error (unless that went elsewhere)
};

// What a child gets besides its arguments.
struct ChildSetup {
  // Added to the environment the test runs in (a value replaces the test's own).
  std::map<std::string, std::string> env{};
  // Its standard input; empty: /dev/null.
  std::string input{};
  // Standard output into this file or device (/dev/full, say) instead of being collected.
  std::optional<std::filesystem::path> stdoutPath{};
  // Standard output and error as pipes that the test reads while the child runs
  // (readLine(), takeStdout(), takeStderr()) instead of being collected for wait().
  bool pipeStdout = false;
  bool pipeStderr = false;
  // Standard error stays the test's own (its log), neither collected nor piped.
  bool inheritStderr = false;
  // RLIMIT_FSIZE: no file may grow past this many bytes, as on a disk that fills up.
  std::optional<std::uint64_t> fileSizeLimit{};
  // RLIMIT_NOFILE: how many descriptors it may hold open.
  std::optional<std::uint64_t> openFiles{};
};

inline constexpr std::chrono::seconds kChildSafetyNet{60};

class ChildProcess {
 public:
  // Starts argv[0] (looked up in PATH when it has no slash) with `argv`; started() says
  // whether it could be.
  explicit ChildProcess(std::vector<std::string> argv, const ChildSetup& setup = {});
  // Kills the child if it still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0 || reaped_; }
  pid_t pid() const { return pid_; }
  void signal(int signalNumber) const;

  // With pipeStdout: the next whole line of standard output without its "\n"; empty when
  // the output ends or the safety net passes first.
  std::optional<std::string> readLine(std::chrono::milliseconds safetyNet = kChildSafetyNet);
  // With pipeStdout / pipeStderr: the read end of the pipe, now the caller's to close.
  int takeStdout();
  int takeStderr();

  // Blocks until the child exits and returns how it ended with its collected output; a child
  // still running at the safety net is killed (hung).
  ChildOutcome wait(std::chrono::milliseconds safetyNet = kChildSafetyNet);

 private:
  pid_t pid_ = -1;
  int pidFd_ = -1;
  int stdoutPipe_ = -1;
  int stderrPipe_ = -1;
  int stdoutCapture_ = -1;  // memory files that the output is collected in
  int stderrCapture_ = -1;
  bool reaped_ = false;
  std::string pending_;  // standard output read past the last whole line
};

// Runs `argv` to its end.
ChildOutcome runProgram(const std::vector<std::string>& argv, const ChildSetup& setup = {},
                        std::chrono::milliseconds safetyNet = kChildSafetyNet);

}  // namespace pelmor::testing
