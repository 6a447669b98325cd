// The command line of `pelmor-gadget`: the one unit it presents (as `pelmor-sim run --unit`
// takes it) and where the device controller's GadgetFS files are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unit_setup.h"

namespace pelmor::gadget {

struct GadgetOptions {
  firmware::UnitSetup unit;
  std::string gadgetfsDir = "/dev/gadget";  // where GadgetFS is mounted
  std::string controller = "dummy_udc";     // the controller's file in it
  std::string outEndpoint = "ep1out-bulk";  // the controller's endpoint files for 0x01, 0x82
  std::string inEndpoint = "ep2in-bulk";
  bool verbose = false;
  bool help = false;
};

// `args` are the words after the program name. Empty, with `error` set, when they do not parse.
std::optional<GadgetOptions> parseGadgetOptions(const std::vector<std::string_view>& args,
                                                std::string& error);

std::string gadgetUsage();

}  // namespace pelmor::gadget
