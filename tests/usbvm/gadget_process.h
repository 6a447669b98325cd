// A pelmor-gadget of a guest scenario's own: started, waited for until the host has configured
// it, told to go silent and to answer again, and ended, which unplugs the unit.
//
// One thread (the scenario's) uses it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace pelmor::usbvm {

class GadgetProcess {
 public:
  // Starts `program` with `args`; ready() says whether it came up.
  GadgetProcess(const std::string& program, const std::vector<std::string>& args);
  ~GadgetProcess();
  GadgetProcess(const GadgetProcess&) = delete;
  GadgetProcess& operator=(const GadgetProcess&) = delete;

  // Blocks until the gadget printed "ready"; false when it ended or did not within the
  // safety net.
  bool waitReady();
  // SIGUSR1 / SIGUSR2, then blocks until the gadget confirms that it took effect.
  bool silence();
  bool answerAgain();
  // SIGTERM and reaps it: the unit leaves the bus. True when it ended with status 0.
  bool unplug();

 private:
  bool signalAndWaitFor(int signal, const std::string& line);
  bool waitForLine(const std::string& line);

  std::unique_ptr<pelmor::testing::ChildProcess> child_;
};

}  // namespace pelmor::usbvm
