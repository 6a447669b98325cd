// pelmor-redir: emulated units as usbredir devices, for QEMU's usb-redir.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "redir_options.h"
#include "redir_server.h"

// A command line that does not parse gives status 2 and the usage on standard error, while
// requested help gives 0 on standard output. The server's return value becomes the exit status
// otherwise.
int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string error;
  const auto options = pelmor::redir::parseRedirOptions(args, error);
  if (!options) {
    std::cerr << "pelmor-redir: " << error << "\n\n" << pelmor::redir::redirUsage();
    return 2;
  }
  if (options->help) {
    std::cout << pelmor::redir::redirUsage();
    return 0;
  }
  return pelmor::redir::serveRedir(*options, std::cout, std::cerr);
}
