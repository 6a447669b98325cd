// The command line of pelmor-iiod.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server.h"

namespace pelmor::iiod {

struct Options {
  ServerOptions server;
  bool verbose = false;
  // DNS-SD: announced unless it listens on loopback only; --announce / --no-announce decide.
  std::optional<bool> announce;
  bool help = false;
  bool version = false;
};

inline constexpr std::uint16_t kDefaultPort = 30431;

// nullopt with the reason in `error` for a bad command line.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error);

extern const char* const kUsage;

}  // namespace pelmor::iiod
