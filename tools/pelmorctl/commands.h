// The subcommands of pelmorctl: each with its usage text and its body.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmorctl {

struct CommandLine {
  std::vector<std::string> args;  // the arguments after the command's name
};

struct Command {
  std::string_view name;
  std::string_view summary;  // one line for the overview
  std::string_view usage;    // the full --help text
  // Answers the exit status; throws UsageError for a bad command line.
  int (*run)(const CommandLine&);
};

std::span<const Command> commands();

int runList(const CommandLine& line);
int runRead(const CommandLine& line);
int runDio(const CommandLine& line);
int runClock(const CommandLine& line);
int runRecord(const CommandLine& line);
int runConvert(const CommandLine& line);

}  // namespace pelmorctl
