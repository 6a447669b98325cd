// A pelmor-sim of the test's own, on a bus name no other test uses: started, waited for until
// it is ready, spoken to (its control protocol, or `pelmor-sim ctl`) and ended.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus_name.h"
#include "child_process.h"

namespace pelmor::testing {

// What `pelmor-sim ...` printed and how it ended.
struct CommandOutput {
  int exitCode = -1;  // -1: killed at the safety net or by a signal
  std::string out;
  std::string err;
};

// The pelmor-sim executable of this build.
const char* simulatorPath();

// Runs `pelmor-sim ARGS...` to its end.
CommandOutput runSim(const std::vector<std::string>& args);

struct SimOptions {
  std::string busName = uniqueBusName();
  // The simulator's descriptor limit (RLIMIT_NOFILE, set before it starts).
  std::optional<unsigned> openFiles{};
};

class SimProcess {
 public:
  // Starts `pelmor-sim run --bus-name NAME ARGS...` and waits for its first line, which must be
  // "ready"; one that does not come fails the current test.
  explicit SimProcess(const std::vector<std::string>& args = {},
                      std::string busName = uniqueBusName());
  SimProcess(const std::vector<std::string>& args, SimOptions options);
  // Ends the simulator as terminate() does.
  ~SimProcess();

  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ready() const { return ready_; }
  // The same as ready(), for a test that asserts on it where it starts the simulator.
  bool waitReady() const { return ready_; }
  const std::string& busName() const { return busName_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }

  // Sends one control command ("unplug 5", "fault 0 no-reply", ...) over the bus. Returns the
  // reply text; a refused command fails the current test.
  std::string control(const std::string& command);
  // `pelmor-sim ctl --bus-name NAME ARGS...` to its end.
  CommandOutput ctl(const std::vector<std::string>& args);

  void sendSignal(int signal);
  // Blocks until the simulator has ended by itself; its exit code, or -1 (also when it did not
  // end within the safety net, and was killed).
  int waitExit();
  // Ends the simulator now (SIGTERM, as a service manager does) and waits for it; one that
  // does not end within the safety net is killed.
  void terminate();

 private:
  std::string busName_;
  std::unique_ptr<ChildProcess> child_;
  bool ready_ = false;
};

// A process's resident memory in KiB (VmRSS of /proc/PID/status); 0 when it cannot be read.
long residentKib(pid_t pid);

}  // namespace pelmor::testing
