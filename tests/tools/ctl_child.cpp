#include "ctl_child.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace pelmor::testing {
namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at 0 because poll takes a negative timeout as no limit at all.
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

// Whether the file holds at least `lines` complete lines. It stops reading there: a recording
// grows while it is read, and a count to its end could fall behind it and never finish.
bool holdsLines(const std::filesystem::path& file, std::int64_t lines) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> block(64 * 1024);
  std::int64_t seen = 0;
  while (seen < lines && in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    seen += std::count(block.data(), block.data() + in.gcount(), '\n');
  }
  return seen >= lines;
}

ChildSetup withBus(const std::optional<std::string>& busName, ChildSetup setup) {
  if (busName) setup.env["PELMOR_SIM_BUS"] = *busName;
  return setup;
}

std::vector<std::string> ctlArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {PELMORCTL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

CtlChild::CtlChild(const std::optional<std::string>& busName, const std::vector<std::string>& args,
                   const ChildSetup& setup)
    : child_(ctlArgv(args), withBus(busName, setup)) {}

ChildOutcome CtlChild::wait(std::chrono::seconds safetyNet) {
  ChildOutcome outcome = child_.wait(safetyNet);
  if (outcome.hung) ADD_FAILURE() << "pelmorctl did not exit; killed it";
  return outcome;
}

ChildOutcome runCtl(const std::optional<std::string>& busName, const std::vector<std::string>& args,
                    const ChildSetup& setup) {
  CtlChild child(busName, args, setup);
  return child.wait();
}

bool waitForLines(const std::filesystem::path& file, std::int64_t lines,
                  std::chrono::seconds safetyNet) {
  return waitForFile(
      file, [&] { return holdsLines(file, lines); }, safetyNet);
}

bool waitForBytes(const std::filesystem::path& file, std::uintmax_t bytes,
                  std::chrono::seconds safetyNet) {
  return waitForFile(
      file,
      [&] {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        return !error && size >= bytes;
      },
      safetyNet);
}

bool waitForFile(const std::filesystem::path& file, const std::function<bool()>& done,
                 std::chrono::seconds safetyNet) {
  const auto deadline = Clock::now() + safetyNet;
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // Watching the directory also sees the file being created.
  inotify_add_watch(watch, file.parent_path().c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
  bool enough = false;
  while (!(enough = done()) && millisecondsLeft(deadline) > 0) {
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, millisecondsLeft(deadline)) > 0) {
      char events[4096];
      while (read(watch, events, sizeof events) > 0) {
      }
    }
  }
  close(watch);
  return enough;
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace pelmor::testing
