#include "options.h"

#include "command_parser.h"

namespace pelmor::iiod {

const char* const kUsage =
    "usage: pelmor-iiod [OPTIONS]\n"
    "Serves the PELMOR-Q8 units of this machine to libiio's network clients.\n"
    "The IIO protocol has no authentication: whoever reaches the port controls the units.\n"
    "  --listen ADDR[:PORT]   address to listen at (default 127.0.0.1:30431; [::1]:PORT for\n"
    "                         IPv6; port 0 picks a free one)\n"
    "  --allow CIDR           admit only peers in this network (repeatable; default: all that\n"
    "                         reach the address)\n"
    "  --max-clients N        connections served at once (default 32); more are closed\n"
    "  --stall-timeout MS     a client that reads nothing, or whose link acknowledges\n"
    "                         nothing, for this long is dropped and its recording stopped\n"
    "                         (default 10000)\n"
    "  --send-buffer BYTES    output held for one client before it counts as stalled\n"
    "                         (default 262144; the kernel doubles it)\n"
    "  --announce, --no-announce\n"
    "                         announce as _iio._tcp on DNS-SD (Avahi); by default only when\n"
    "                         listening beyond loopback\n"
    "  --verbose              log every connection and command\n"
    "  --version, --help\n";

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error) {
  Options o;
  o.server.listen = ListenAddress{"127.0.0.1", kDefaultPort};
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool hasValue = false;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    const auto needValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    std::uint64_t number = 0;
    if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--verbose") {
      o.verbose = true;
    } else if (arg == "--announce" || arg == "--no-announce") {
      o.announce = arg == "--announce";
    } else if (arg == "--listen") {
      if (!needValue()) return std::nullopt;
      const auto listen = parseListenAddress(value, kDefaultPort);
      if (!listen) {
        error = "--listen: not an address[:port]: " + value;
        return std::nullopt;
      }
      o.server.listen = *listen;
    } else if (arg == "--allow") {
      if (!needValue()) return std::nullopt;
      const auto network = parseNetwork(value);
      if (!network) {
        error = "--allow: not a network in CIDR notation: " + value;
        return std::nullopt;
      }
      o.server.allow.push_back(*network);
    } else if (arg == "--max-clients") {
      if (!needValue()) return std::nullopt;
      if (!parseDecimal(value, number) || number < 1 || number > 4096) {
        error = "--max-clients: 1 ... 4096 expected: " + value;
        return std::nullopt;
      }
      o.server.maxClients = static_cast<int>(number);
    } else if (arg == "--stall-timeout") {
      if (!needValue()) return std::nullopt;
      if (!parseDecimal(value, number) || number < 1 || number > 3'600'000) {
        error = "--stall-timeout: 1 ... 3600000 ms expected: " + value;
        return std::nullopt;
      }
      o.server.limits.stallTimeout = std::chrono::milliseconds(number);
    } else if (arg == "--send-buffer") {
      if (!needValue()) return std::nullopt;
      if (!parseDecimal(value, number) || number < 1024 || number > 64 * 1024 * 1024) {
        error = "--send-buffer: 1024 ... 67108864 bytes expected: " + value;
        return std::nullopt;
      }
      o.server.limits.sendBuffer = static_cast<int>(number);
    } else {
      error = "unknown option: " + arg;
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace pelmor::iiod
