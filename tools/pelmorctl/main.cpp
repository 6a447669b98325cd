// pelmorctl: PELMOR-Q8 units from the command line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "arguments.h"
#include "commands.h"

namespace {

using pelmorctl::kExitUsage;

// Takes the stream as a parameter because the list goes to standard output when asked for and to
// standard error when the command is absent or unknown.
void printOverview(std::FILE* to) {
  std::fputs("usage: pelmorctl COMMAND [ARGS]\n\ncommands:\n", to);
  for (const pelmorctl::Command& command : pelmorctl::commands()) {
    // A string_view need not end in a null character, so both texts are printed with explicit
    // lengths, cast because printf's '*' takes an int.
    std::fprintf(to, "  %-8.*s%.*s\n", static_cast<int>(command.name.size()), command.name.data(),
                 static_cast<int>(command.summary.size()), command.summary.data());
  }
  std::fputs(
      "\n'pelmorctl COMMAND --help' describes a command. Units are reached through USB and\n"
      "through a running pelmor-sim of this user (PELMOR_SIM_BUS names another one).\n",
      to);
}

// The match is exact, so "rec" does not find "record"; an unknown name gives null.
const pelmorctl::Command* findCommand(std::string_view name) {
  for (const pelmorctl::Command& command : pelmorctl::commands()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Matches at any position, so help wins over whatever else the arguments hold.
bool asksForHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

// Standard output is written through stdio's buffer, so a failed write (a full disk, a closed
// terminal) shows only here: the command's status stands only when its output got out. A
// reader that closed a pipe has what it wanted (`pelmorctl list | head -1`): no message.
int finishStandardOutput(int status) {
  errno = 0;
  const bool failedBefore = std::ferror(stdout) != 0;
  const bool failedNow = std::fflush(stdout) != 0;
  if (!failedBefore && !failedNow) return status;
  const int cause = errno;
  if (cause == EPIPE) return status;
  if (cause != 0) {
    std::fprintf(stderr, "pelmorctl: writing to standard output failed: %s\n",
                 std::strerror(cause));
  } else {
    std::fputs("pelmorctl: writing to standard output failed\n", stderr);
  }
  return status == 0 ? pelmorctl::kExitFailure : status;
}

int runCommand(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  return finishStandardOutput(runCommand(argc, argv));
}

namespace {

int runCommand(int argc, char** argv) {
  // A reader that goes away (`pelmorctl record -o /dev/stdout | head`) shows as a failed
  // write, which the recording answers by stopping the unit, instead of killing the tool.
  std::signal(SIGPIPE, SIG_IGN);
  pelmorctl::CommandLine line;
  int next = 1;
  if (next >= argc) {
    printOverview(stderr);
    return kExitUsage;
  }
  const std::string_view name = argv[next++];
  if (name == "--help" || name == "-h" || name == "help") {
    printOverview(stdout);
    return 0;
  }
  const pelmorctl::Command* command = findCommand(name);
  if (command == nullptr) {
    std::fprintf(stderr, "pelmorctl: unknown command '%.*s'\n\n", static_cast<int>(name.size()),
                 name.data());
    printOverview(stderr);
    return kExitUsage;
  }
  line.args.assign(argv + next, argv + argc);
  if (asksForHelp(line.args)) {
    std::fwrite(command->usage.data(), 1, command->usage.size(), stdout);
    return 0;
  }
  try {
    return command->run(line);
  } catch (const pelmorctl::UsageError& error) {
    std::fprintf(stderr, "pelmorctl %.*s: %s\n\n", static_cast<int>(name.size()), name.data(),
                 error.what());
    std::fwrite(command->usage.data(), 1, command->usage.size(), stderr);
    return kExitUsage;
  }
}

}  // namespace
