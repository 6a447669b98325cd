#include "run_options.h"

#include <charconv>
#include <cmath>

#include "option_cursor.h"
#include "signal_text.h"

namespace pelmor::sim {
namespace {

// --unit ID[:CH1SIGNAL[:CH2SIGNAL]]
std::optional<firmware::UnitSetup> parseUnit(std::string_view text, std::string& error) {
  firmware::UnitSetup setup;
  const std::size_t colon = text.find(':');
  const std::string_view idText = text.substr(0, colon);
  unsigned id = 0;
  const auto result = std::from_chars(idText.data(), idText.data() + idText.size(), id);
  if (idText.empty() || result.ec != std::errc() || result.ptr != idText.data() + idText.size() ||
      id > 255) {
    error = "--unit: the device ID must be 0 ... 255, got '" + std::string(idText) + "'";
    return std::nullopt;
  }
  setup.deviceId = static_cast<std::uint8_t>(id);
  if (colon == std::string_view::npos) return setup;
  std::string_view rest = text.substr(colon + 1);
  for (int channel = 0;; ++channel) {
    if (channel > 1) {
      error = "--unit: at most two signals (CH1, CH2)";
      return std::nullopt;
    }
    const std::size_t next = rest.find(':');
    const auto signal = parseSignal(rest.substr(0, next), channel, error);
    if (!signal) {
      error = "--unit: " + error;
      return std::nullopt;
    }
    setup.signals[channel] = *signal;
    if (next == std::string_view::npos) return setup;
    rest = rest.substr(next + 1);
  }
}

// --wire-clock FROM:TO[,TO...] and --wire-trigger alike; --skew UNIT:PPM. The units are
// resolved once plugged, as the control resolves them.
std::optional<std::string> wiringRequest(std::string_view option, std::string_view text,
                                         std::string& error) {
  const std::size_t colon = text.find(':');
  const std::string_view first = text.substr(0, colon);
  const std::string_view rest = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  if (first.empty() || rest.empty()) {
    error = std::string(option) +
            (option == "--skew" ? " takes UNIT:PPM" : " takes FROM:TO[,TO...]") + ", got '" +
            std::string(text) + "'";
    return std::nullopt;
  }
  std::string request = option == "--skew"         ? "skew "
                        : option == "--wire-clock" ? "wire clock "
                                                   : "wire trigger ";
  request.append(first).append(" ");
  for (char c : rest) request += c == ',' ? ' ' : c;
  return request;
}

}  // namespace

std::optional<RunOptions> parseRunOptions(const std::vector<std::string_view>& args,
                                          std::string& error) {
  RunOptions options;
  cli::OptionCursor cursor(args);
  while (!cursor.done()) {
    const std::string_view name = cursor.take();
    const bool takesValue = name == "--bus-name" || name == "--unit" || name == "--ext-clock-hz" ||
                            name == "--max-clients" || name == "--wire-clock" ||
                            name == "--wire-trigger" || name == "--skew";
    std::optional<std::string_view> value;
    if (takesValue) {
      value = cursor.value(error);
      if (!value) return std::nullopt;
    } else if (cursor.hasInlineValue()) {
      error = std::string(name) + " takes no value";
      return std::nullopt;
    }
    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--verbose") {
      options.verbose = true;
    } else if (name == "--bus-name") {
      if (value->empty()) {
        error = "--bus-name must not be empty";
        return std::nullopt;
      }
      options.busName = *value;
    } else if (name == "--unit") {
      const auto setup = parseUnit(*value, error);
      if (!setup) return std::nullopt;
      options.units.push_back(*setup);
    } else if (name == "--wire-clock" || name == "--wire-trigger" || name == "--skew") {
      auto request = wiringRequest(name, *value, error);
      if (!request) return std::nullopt;
      options.setupRequests.push_back(std::move(*request));
    } else if (name == "--ext-clock-hz") {
      double hz = 0.0;
      const auto result = std::from_chars(value->data(), value->data() + value->size(), hz);
      if (result.ec != std::errc() || result.ptr != value->data() + value->size() ||
          !std::isfinite(hz) || hz < 0.0 || hz > firmware::kMaxExternalClockHz) {
        error = "--ext-clock-hz must be 0 ... 10000000";
        return std::nullopt;
      }
      options.externalClockHz = hz;
    } else if (name == "--max-clients") {
      unsigned long count = 0;
      const auto result = std::from_chars(value->data(), value->data() + value->size(), count);
      if (result.ec != std::errc() || result.ptr != value->data() + value->size() || count < 1 ||
          count > 100000) {
        error = "--max-clients must be 1 ... 100000";
        return std::nullopt;
      }
      options.maxClients = count;
    } else {
      error = "unknown option '" + std::string(cursor.word()) + "'";
      return std::nullopt;
    }
  }
  for (firmware::UnitSetup& setup : options.units) setup.externalClockHz = options.externalClockHz;
  return options;
}

std::string runUsage() {
  return "usage: pelmor-sim run [--bus-name NAME] [--unit ID[:CH1SIGNAL[:CH2SIGNAL]]]...\n"
         "                      [--ext-clock-hz HZ] [--wire-clock FROM:TO[,TO...]]...\n"
         "                      [--wire-trigger FROM:TO[,TO...]]... [--skew UNIT:PPM]...\n"
         "                      [--max-clients N] [--verbose]\n"
         "Serves emulated units on the simulator bus until SIGINT, SIGTERM or `ctl quit`.\n"
         "Prints the line 'ready' on standard output once it listens.\n"
         "  --bus-name NAME     abstract socket name (default: $PELMOR_SIM_BUS if set,\n"
         "                      else this user's, pelmor-sim.UID)\n"
         "  --unit ID[:...]     a unit plugged at start (device ID 0 ... 255); repeatable\n"
         "  --ext-clock-hz HZ   rate of every unit's external clock input (default 1000),\n"
         "                      also for units that `ctl add` adds later\n"
         "  --wire-clock FROM:TO,...    FROM's D1 clock output feeds the external clock\n"
         "                      input of each TO (units by device ID or label u1, ...)\n"
         "  --wire-trigger FROM:TO,...  FROM's D0 feeds each TO's external-trigger input\n"
         "  --skew UNIT:PPM     the unit's own oscillator is slower by PPM\n"
         "  --max-clients N     connections served at once (default: as many as the\n"
         "                      descriptor limit leaves room for, at most 1000); a client\n"
         "                      beyond them is told that it is refused\n"
         "  --verbose           log connections and control requests on standard error\n" +
         std::string(signalSyntaxHelp());
}

}  // namespace pelmor::sim
