// The two bulk endpoints of a configured unit: one thread reads what the host writes to 0x01
// and hands it to the firmware, one writes the firmware's replies to 0x82 as the host reads.
//
// Thread use: start and stop from one thread (the gadget's control loop); the two pump threads
// are its own. GadgetFS endpoint files cannot be polled, so stop() interrupts their blocking
// reads and writes with a signal whose handler does nothing.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>
#include <thread>

#include "unique_fd.h"
#include "unit_link.h"

namespace pelmor::gadget {

class EndpointPump {
 public:
  // The link and the log are borrowed and must outlive the pump.
  EndpointPump(UnitLink& link, std::ostream& log);
  ~EndpointPump();
  EndpointPump(const EndpointPump&) = delete;
  EndpointPump& operator=(const EndpointPump&) = delete;

  // Enables both endpoints and starts their threads. False, with `error` set, when an endpoint
  // file cannot be opened or enabled.
  bool start(const std::string& outPath, const std::string& inPath, std::string& error);
  // Ends both threads and closes the endpoints; nothing when not started.
  void stop();
  bool running() const { return outThread_.joinable(); }

  // Installs the do-nothing handler of the interrupting signal; once, before any start().
  static void installWakeHandler();

 private:
  void pumpOut();
  void pumpIn();

  UnitLink& link_;
  std::ostream& log_;
  sim::UniqueFd outFd_;
  sim::UniqueFd inFd_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> outDone_{false};
  std::atomic<bool> inDone_{false};
  std::thread outThread_;
  std::thread inThread_;
};

}  // namespace pelmor::gadget
