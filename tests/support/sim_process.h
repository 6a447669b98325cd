// A pelmor-sim of the test's own, on a bus name no other test uses, and a control client
// for it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pelmor::testing {

class SimProcess {
 public:
  // Starts `pelmor-sim run --bus-name NAME ARGS...` and waits for its ready line.
  explicit SimProcess(const std::vector<std::string>& args, std::string busName = uniqueBusName());
  // Ends the simulator (SIGTERM) and reaps it.
  ~SimProcess();

  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ready() const { return ready_; }
  const std::string& busName() const { return busName_; }

  // Sends one control command ("unplug 5", "fault 0 no-reply", ...). Returns the reply text;
  // a refused command fails the current test.
  std::string control(const std::string& command);

  // Ends the simulator now and waits for it to exit.
  void terminate();

  static std::string uniqueBusName();

 private:
  std::string busName_;
  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  bool ready_ = false;
};

}  // namespace pelmor::testing
