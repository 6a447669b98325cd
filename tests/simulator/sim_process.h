// Test support for the pelmor-sim executable: a simulator as a child process, one-shot commands
// (ctl) with their output, and a bus client on a socket. Every wait blocks on a pipe or socket,
// with a generous deadline only as a safety net.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simbus_protocol.h"
#include "unique_fd.h"

namespace pelmor::sim::testing {

inline constexpr auto kSafetyDeadline = std::chrono::seconds(30);

// "pelmor-test.<pid>.<n>": never the default address, never shared by two tests.
std::string uniqueBusName();

struct CommandOutput {
  int exitCode = -1;  // -1: killed at the deadline or by a signal
  std::string out;
  std::string err;
};

// Runs pelmor-sim with `args` to its end.
CommandOutput runSim(const std::vector<std::string>& args);

// A process's resident memory in KiB (VmRSS of /proc/PID/status); 0 when it cannot be read.
long residentKib(pid_t pid);

// `pelmor-sim run --bus-name NAME ARGS...` in the background; killed if still running at the end.
class SimProcess {
 public:
  // `openFiles`, when given, is the simulator's descriptor limit (RLIMIT_NOFILE, set by
  // prlimit before it starts).
  explicit SimProcess(const std::vector<std::string>& args,
                      std::optional<unsigned> openFiles = std::nullopt);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& busName() const { return busName_; }
  pid_t pid() const { return pid_; }
  // Blocks until the first line of standard output; true when it is "ready".
  bool waitReady();
  // Blocks until the process has ended (its standard output closes); its exit code, or -1.
  int waitExit();
  void sendSignal(int signal);
  // `pelmor-sim ctl --bus-name NAME ARGS...`
  CommandOutput ctl(const std::vector<std::string>& args);

 private:
  std::string busName_;
  pid_t pid_ = -1;
  UniqueFd stdout_;
  std::string pendingOut_;
};

// A client of the simulator bus. Each reading call waits at most kSafetyDeadline.
class BusClient {
 public:
  // Connects and says Hello with `role`; connected() tells whether it worked.
  explicit BusClient(const std::string& busName, simbus::Role role = simbus::Role::Bus);
  bool connected() const { return static_cast<bool>(fd_); }

  void send(const simbus::Message& message);
  void sendRaw(const std::vector<std::uint8_t>& bytes);
  void transferOut(std::uint32_t unit, std::uint32_t seq, std::string_view commandText);
  void transferIn(std::uint32_t unit, std::uint32_t seq, std::uint32_t length);
  void cancel(std::uint32_t unit, std::uint32_t seq);
  void pipeReset(std::uint32_t unit, std::uint8_t pipe);

  // The next message; empty when the connection closed or the deadline passed.
  std::optional<simbus::Message> next();
  // True when the server closes the connection before the deadline.
  bool waitClosed();
  // The Refused frame that the server closes the connection with; empty when it sends none
  // before it closes or the deadline passes.
  std::optional<simbus::Message> waitRefused();

 private:
  UniqueFd fd_;
  simbus::FrameReader reader_;
};

}  // namespace pelmor::sim::testing
