// The command line of `pelmor-redir`: the units it serves (as `pelmor-sim run --unit` takes
// them), each with the socket where its usbredir peer listens, and the optional control
// connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unit_setup.h"

namespace pelmor::redir {

struct RedirUnitOptions {
  firmware::UnitSetup setup;
  std::string socketPath;  // a listening Unix stream socket, QEMU's usb-redir chardev
};

struct RedirOptions {
  std::vector<RedirUnitOptions> units;  // labelled u1, u2, ... in order
  std::string controlPath;              // empty: no control connection
  // Control requests run before the units are plugged: wires ("wire clock 0 0 1").
  std::vector<std::string> setupRequests;
  bool startUnplugged = false;
  bool verbose = false;
  bool help = false;
};

// `args` are the words after the program name. Empty, with `error` set, when they do not parse.
std::optional<RedirOptions> parseRedirOptions(const std::vector<std::string_view>& args,
                                              std::string& error);

std::string redirUsage();

}  // namespace pelmor::redir
