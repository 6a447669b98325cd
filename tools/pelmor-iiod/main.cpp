// pelmor-iiod: the PELMOR-Q8 units of this machine for libiio's network clients.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "announcer.h"
#include "options.h"
#include "pelmordrv.h"
#include "server.h"
#include "server_log.h"

namespace {

pelmor::iiod::Server* runningServer = nullptr;

extern "C" void onSignal(int) {
  if (runningServer != nullptr) runningServer->requestStop();
}

// Units announce themselves shortly after the library loads: wait until the set of present
// units has been quiet for a moment (bounded), so that the first clients see them all.
void waitForUnitsToSettle() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  pelmor::iiod::UnitTable probe;
  auto last = probe.present();
  auto lastChange = start;
  while (Clock::now() - lastChange < std::chrono::milliseconds(400) &&
         Clock::now() - start < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto now = probe.present();
    if (now != last) {
      last = now;
      lastChange = Clock::now();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pelmor::iiod;
  std::string error;
  const auto options = parseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "pelmor-iiod: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options->version) {
    std::printf("pelmor-iiod %.*s\n", static_cast<int>(kServerVersion.size()),
                kServerVersion.data());
    return 0;
  }
  setVerbose(options->verbose);
  std::signal(SIGPIPE, SIG_IGN);

  Server server(options->server);
  if (!server.listen(error)) {
    logLine(error);
    return 1;
  }
  PELMOR_Load();
  waitForUnitsToSettle();

  runningServer = &server;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  std::printf("listening on %s\n", server.boundAddress().c_str());
  std::fflush(stdout);
  logLine("listening on " + server.boundAddress() +
          (options->server.allow.empty() ? ", every peer that reaches it admitted"
                                         : ", allow-list in force"));
  const std::string& host = options->server.listen.host;
  const bool loopbackOnly = host.starts_with("127.") || host == "::1";
  std::unique_ptr<Announcer> announcer;
  if (options->announce.value_or(!loopbackOnly)) {
    char hostname[256] = "localhost";
    gethostname(hostname, sizeof hostname - 1);
    announcer = announce(server.boundPort(), "pelmor-iiod on " + std::string(hostname));
  }
  server.run();
  announcer.reset();
  runningServer = nullptr;
  PELMOR_Unload();
  logLine("stopped");
  return 0;
}
