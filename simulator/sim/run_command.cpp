#include "run_command.h"

#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "bus_server.h"
#include "control_commands.h"
#include "run_options.h"
#include "simbus_socket.h"

namespace pelmor::sim {
namespace {

// SIGINT and SIGTERM arrive as readable data on the returned descriptor instead of
// interrupting the loop at an arbitrary point.
UniqueFd stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return UniqueFd();
  return UniqueFd(signalfd(-1, &set, SFD_CLOEXEC));
}

}  // namespace

int runSimulator(const std::vector<std::string_view>& args) {
  std::string error;
  const std::optional<RunOptions> options = parseRunOptions(args, error);
  if (!options) {
    std::fprintf(stderr, "pelmor-sim run: %s\n%s", error.c_str(), runUsage().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(runUsage().c_str(), stdout);
    return 0;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const UniqueFd stop = stopSignals();
  if (!stop) {
    std::perror("pelmor-sim: signalfd");
    return 1;
  }
  const std::string busName =
      options->busName.empty() ? simbus::defaultBusName() : options->busName;
  UniqueFd listener(simbus::listenForClients(busName));
  if (!listener) {
    if (errno == EADDRINUSE) {
      std::fprintf(stderr, "pelmor-sim: another simulator already listens at '%s'\n",
                   busName.c_str());
    } else {
      std::fprintf(stderr, "pelmor-sim: cannot listen at '%s': %s\n", busName.c_str(),
                   std::strerror(errno));
    }
    return 1;
  }
  const firmware::SystemSteadyClock clock;
  BusServer server(std::move(listener), clock, options->externalClockHz, options->verbose,
                   options->maxClients);
  for (const firmware::UnitSetup& setup : options->units) server.hub().addUnit(setup);
  ControlCommands setup(server.hub(), options->externalClockHz);
  for (const std::string& request : options->setupRequests) {
    const ControlResult result = setup.run(request);
    if (result.status != kControlOk) {
      std::fprintf(stderr, "pelmor-sim run: %s: %s\n", request.c_str(), result.text.c_str());
      return 2;
    }
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  server.run(stop.get());
  return 0;
}

}  // namespace pelmor::sim
