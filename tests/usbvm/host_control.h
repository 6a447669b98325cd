// The guest's end of pelmor-redir's control line, carried by QEMU from a serial port of the
// guest to the host: a scenario plugs, unplugs and silences the units it drives with it.
//
// One thread (the scenario runner's) uses it.
#pragma once

#include <string>

#include "unique_fd.h"

namespace pelmor::usbvm {

class HostControl {
 public:
  // Opens the serial port at `ttyPath` in raw mode; ok() says whether that worked.
  explicit HostControl(const std::string& ttyPath);
  bool ok() const { return static_cast<bool>(tty_); }

  // Sends one request ("unplug u3") and waits for its reply line. True when the reply is
  // "ok"; otherwise `reply` holds what came (or why nothing came).
  bool request(const std::string& line, std::string& reply);

 private:
  sim::UniqueFd tty_;
  std::string pending_;
};

}  // namespace pelmor::usbvm
