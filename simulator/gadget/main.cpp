// pelmor-gadget: one emulated unit on a USB device controller through GadgetFS.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "gadget_options.h"
#include "gadget_session.h"

// Exits with 2 when the command line does not parse, with the usage on standard error. Requested
// help goes to standard output with 0; otherwise the control loop's own status is passed on.
int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string error;
  const auto options = pelmor::gadget::parseGadgetOptions(args, error);
  if (!options) {
    std::cerr << "pelmor-gadget: " << error << "\n\n" << pelmor::gadget::gadgetUsage();
    return 2;
  }
  if (options->help) {
    std::cout << pelmor::gadget::gadgetUsage();
    return 0;
  }
  return pelmor::gadget::runGadget(*options, std::cout, std::cerr);
}
