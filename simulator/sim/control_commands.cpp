#include "control_commands.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "fault_words.h"
#include "signal_text.h"

namespace pelmor::sim {
namespace {

using Words = std::vector<std::string_view>;
using firmware::Fault;
using firmware::FaultKind;

ControlResult ok(std::string text = {}) {
  return {kControlOk, std::move(text)};
}
ControlResult failed(std::string text) {
  return {kControlFailed, std::move(text)};
}
ControlResult usage(std::string text) {
  return {kControlUsage, std::move(text)};
}

Words splitWords(std::string_view text) {
  Words words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\r\n", pos);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t\r\n", start), text.size());
    words.push_back(text.substr(start, end - start));
    pos = end;
  }
  return words;
}

template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (text.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

// "1"/"2" (channels) or "0"/"1" (lines) to an index, or -1.
int indexOf(std::string_view word, std::string_view first, std::string_view second) {
  if (word == first) return 0;
  if (word == second) return 1;
  return -1;
}

std::string numberText(double value) {
  char digits[32];
  return {digits, std::to_chars(digits, digits + sizeof digits, value).ptr};
}

std::string_view acquisitionName(std::uint8_t statusByte) {
  switch (statusByte) {
    case firmware::kStatusAcquiring:
      return "acquiring";
    case firmware::kStatusOverrun:
      return "overrun";
    default:
      return "stopped";
  }
}

std::string describe(SimUnit& unit) {
  const firmware::UnitSetup& setup = unit.setup();
  std::string line = unit.label() + " id=" + std::to_string(setup.deviceId);
  if (unit.plugged()) {
    const firmware::FifoStatus fifo = unit.firmware()->fifoStatus();
    line += " unit=" + std::to_string(unit.busNumber()) +
            " acq=" + std::string(acquisitionName(fifo.statusByte)) +
            " fifo=" + std::to_string(fifo.words) +
            " faults=" + std::to_string(unit.firmware()->armedFaults());
  } else {
    line += " unplugged";
  }
  line += " ch1=" + formatSignal(setup.signals[0]) + " ch2=" + formatSignal(setup.signals[1]);
  line += std::string(" in0=") + (setup.inputHigh[0] ? "high" : "low") +
          " in1=" + (setup.inputHigh[1] ? "high" : "low");
  line += " ext-clock-hz=" + numberText(setup.externalClockHz);
  // Only when set, so that the usual line stays as it was.
  if (setup.skewPpm != 0.0) line += " skew-ppm=" + numberText(setup.skewPpm);
  if (unit.clockFrom() != nullptr) line += " clock-from=" + unit.clockFrom()->label();
  if (unit.triggerFrom() != nullptr) line += " trigger-from=" + unit.triggerFrom()->label();
  return line;
}

// What every command may use.
struct Context {
  BusHub& hub;
  double externalClockHz;  // of the units that `add` makes
};

struct CommandEntry {
  std::string_view name;
  std::string_view arguments;
  std::size_t minArgs;
  std::size_t maxArgs;
  bool needsUnit;  // the first argument names a unit
  ControlResult (*handler)(const Context& context, SimUnit* unit, const Words& args);
};

ControlResult add(const Context& context, SimUnit*, const Words& args) {
  const auto id = parseNumber<unsigned>(args[0]);
  if (!id || *id > 255) return usage("ID must be 0 ... 255");
  firmware::UnitSetup setup;
  setup.externalClockHz = context.externalClockHz;
  setup.deviceId = static_cast<std::uint8_t>(*id);
  for (std::size_t channel = 0; channel + 1 < args.size(); ++channel) {
    std::string error;
    const auto signal = parseSignal(args[channel + 1], static_cast<int>(channel), error);
    if (!signal) return usage(error);
    setup.signals[channel] = *signal;
  }
  return ok(context.hub.addUnit(setup).label());
}

ControlResult plug(const Context& context, SimUnit* unit, const Words&) {
  if (!context.hub.plug(*unit)) return failed(unit->label() + " is already plugged");
  return ok();
}

ControlResult unplug(const Context& context, SimUnit* unit, const Words&) {
  if (!context.hub.unplug(*unit)) return failed(unit->label() + " is not plugged");
  return ok();
}

ControlResult list(const Context& context, SimUnit*, const Words&) {
  std::string text;
  for (const auto& unit : context.hub.units().units()) {
    if (!text.empty()) text += '\n';
    text += describe(*unit);
  }
  return ok(std::move(text));
}

ControlResult signal(const Context&, SimUnit* unit, const Words& args) {
  const int channel = indexOf(args[1], "1", "2");
  if (channel < 0) return usage("CH must be 1 or 2");
  std::string error;
  const auto parsed = parseSignal(args[2], channel, error);
  if (!parsed) return usage(error);
  unit->setSignal(channel, *parsed);
  return ok();
}

ControlResult edge(const Context&, SimUnit* unit, const Words& args) {
  const int which = indexOf(args[1], "rising", "falling");
  if (which < 0) return usage("the edge is rising or falling");
  if (!unit->plugged()) return failed(unit->label() + " is not plugged");
  unit->firmware()->fireEdge(which == 0 ? firmware::Edge::Rising : firmware::Edge::Falling);
  return ok();
}

ControlResult input(const Context&, SimUnit* unit, const Words& args) {
  const int line = indexOf(args[1], "0", "1");
  const int level = indexOf(args[2], "low", "high");
  if (line < 0 || level < 0) return usage("LINE is 0 or 1, the level low or high");
  unit->setInputLevel(line, level == 1);
  return ok();
}

ControlResult externalClock(const Context&, SimUnit* unit, const Words& args) {
  const auto hz = parseNumber<double>(args[1]);
  if (!hz || !std::isfinite(*hz) || *hz < 0.0 || *hz > firmware::kMaxExternalClockHz) {
    return usage("HZ must be 0 ... " + numberText(firmware::kMaxExternalClockHz));
  }
  unit->setExternalClockHz(*hz);
  return ok();
}

std::optional<Wire> wireKind(std::string_view word) {
  if (word == "clock") return Wire::Clock;
  if (word == "trigger") return Wire::Trigger;
  return std::nullopt;
}

ControlResult wire(const Context& context, SimUnit*, const Words& args) {
  const auto kind = wireKind(args[0]);
  if (!kind) return usage("the wire is clock or trigger");
  UnitTable& table = context.hub.units();
  SimUnit* from = table.find(args[1]);
  if (from == nullptr) return failed("no unit '" + std::string(args[1]) + "'");
  std::vector<SimUnit*> targets;
  for (std::size_t i = 2; i < args.size(); ++i) {
    SimUnit* to = table.find(args[i]);
    if (to == nullptr) return failed("no unit '" + std::string(args[i]) + "'");
    targets.push_back(to);
  }
  for (SimUnit* to : targets) table.wire(*kind, *from, *to);
  return ok();
}

ControlResult unwire(const Context& context, SimUnit*, const Words& args) {
  const auto kind = wireKind(args[0]);
  if (!kind) return usage("the wire is clock or trigger");
  UnitTable& table = context.hub.units();
  std::vector<SimUnit*> targets;
  for (std::size_t i = 1; i < args.size(); ++i) {
    SimUnit* to = table.find(args[i]);
    if (to == nullptr) return failed("no unit '" + std::string(args[i]) + "'");
    targets.push_back(to);
  }
  std::string notWired;
  for (SimUnit* to : targets) {
    if (!table.unwire(*kind, *to)) notWired += (notWired.empty() ? "" : ", ") + to->label();
  }
  if (!notWired.empty()) return failed("not wired: " + notWired);
  return ok();
}

ControlResult skew(const Context&, SimUnit* unit, const Words& args) {
  const auto ppm = parseNumber<double>(args[1]);
  if (!ppm || !std::isfinite(*ppm) || *ppm <= -1e5 || *ppm >= 1e5) {
    return usage("PPM must be a number between -100000 and 100000");
  }
  unit->setSkewPpm(*ppm);
  return ok();
}

ControlResult fault(const Context&, SimUnit* unit, const Words& args) {
  if (!unit->plugged()) return failed(unit->label() + " is not plugged");
  if (args[1] == "overrun") {
    // Not a fault for a coming command: it acts at once.
    if (args.size() > 2) return usage("overrun takes no arguments");
    if (!unit->firmware()->forceOverrun()) return failed(unit->label() + " is not acquiring");
    return ok();
  }
  std::string error;
  const auto armed = parseFault(Words(args.begin() + 1, args.end()), error);
  if (!armed) return usage(error);
  unit->firmware()->armFault(*armed);
  return ok();
}

// Samples one sample-time request may name: its reply stays well inside one bus message.
constexpr std::uint64_t kMaxSampleTimes = 10000;

ControlResult sampleTime(const Context&, SimUnit* unit, const Words& args) {
  const auto first = parseNumber<std::uint64_t>(args[1]);
  const auto count = args.size() > 2 ? parseNumber<std::uint64_t>(args[2]) : 1;
  const auto step = args.size() > 3 ? parseNumber<std::uint64_t>(args[3]) : 1;
  if (!first || !count || !step || *count == 0 || *count > kMaxSampleTimes || *step == 0) {
    return usage("INDEX is a sample index, COUNT 1 ... " + std::to_string(kMaxSampleTimes) +
                 ", STEP at least 1");
  }
  if (!unit->plugged()) return failed(unit->label() + " is not plugged");
  firmware::UnitFirmware& firmware = *unit->firmware();
  std::string text;
  for (std::uint64_t i = 0; i < *count; ++i) {
    // Indices past the last sample taken end the list.
    const unsigned __int128 wide = *first + static_cast<unsigned __int128>(i) * *step;
    if (wide > std::numeric_limits<std::uint64_t>::max()) break;
    const auto index = static_cast<std::uint64_t>(wide);
    const auto ns = firmware.sampleTimeNs(index);
    if (!ns) break;
    if (!text.empty()) text += '\n';
    text += std::to_string(index) + ' ' + std::to_string(*ns);
  }
  if (text.empty()) {
    const std::uint64_t made = firmware.samplesMade();
    if (*first < made) {
      return failed(unit->label() + " no longer knows when sample " + std::to_string(*first) +
                    " was taken (it keeps the last " +
                    std::to_string(firmware::kKeptClockSegments) + " clock changes)");
    }
    return failed(unit->label() + " has taken no sample " + std::to_string(*first) + " (" +
                  std::to_string(made) + " taken by its current or last acquisition)");
  }
  return ok(std::move(text));
}

ControlResult quit(const Context&, SimUnit*, const Words&) {
  ControlResult result = ok();
  result.quit = true;
  return result;
}

ControlResult help(const Context&, SimUnit*, const Words&) {
  return ok(controlUsage());
}

constexpr CommandEntry kCommands[] = {
    {"add", "ID [CH1SIGNAL [CH2SIGNAL]]", 1, 3, false, add},
    {"plug", "UNIT", 1, 1, true, plug},
    {"unplug", "UNIT", 1, 1, true, unplug},
    {"list", "", 0, 0, false, list},
    {"signal", "UNIT 1|2 SIGNAL", 3, 3, true, signal},
    {"edge", "UNIT rising|falling", 2, 2, true, edge},
    {"fault", "UNIT KIND [COUNT] [on LETTER]", 2, 5, true, fault},
    {"input", "UNIT 0|1 low|high", 3, 3, true, input},
    {"ext-clock", "UNIT HZ", 2, 2, true, externalClock},
    {"wire", "clock|trigger FROM TO...", 3, 1000, false, wire},
    {"unwire", "clock|trigger TO...", 2, 1000, false, unwire},
    {"skew", "UNIT PPM", 2, 2, true, skew},
    {"sample-time", "UNIT INDEX [COUNT [STEP]]", 2, 4, true, sampleTime},
    {"quit", "", 0, 0, false, quit},
    {"help", "", 0, 0, false, help},
};

std::string usageLine(const CommandEntry& entry) {
  std::string line(entry.name);
  if (!entry.arguments.empty()) line.append(" ").append(entry.arguments);
  return line;
}

}  // namespace

ControlResult ControlCommands::run(std::string_view request) {
  const Words words = splitWords(request);
  if (words.empty()) return usage(controlUsage());
  for (const CommandEntry& entry : kCommands) {
    if (entry.name != words[0]) continue;
    const Words args(words.begin() + 1, words.end());
    if (args.size() < entry.minArgs || args.size() > entry.maxArgs) {
      return usage("usage: " + usageLine(entry));
    }
    SimUnit* unit = nullptr;
    if (entry.needsUnit) {
      unit = hub_.units().find(args[0]);
      if (unit == nullptr) return failed("no unit '" + std::string(args[0]) + "'");
    }
    ControlResult result = entry.handler({hub_, externalClockHz_}, unit, args);
    if (result.status == kControlUsage) result.text += "\nusage: " + usageLine(entry);
    return result;
  }
  return usage("unknown command '" + std::string(words[0]) + "'\n" + controlUsage());
}

std::string controlUsage() {
  std::string text =
      "Control commands (UNIT: a label such as u1, or a device ID for the most\n"
      "recently added unit with that ID):\n";
  for (const CommandEntry& entry : kCommands) text += "  " + usageLine(entry) + "\n";
  text +=
      "Fault kinds, each for the next command (only LETTER's, with 'on LETTER'):\n"
      "  " +
      faultKindsHelp() +
      "\n"
      "  overrun acts at once on a running acquisition.\n"
      "Wires: 'wire clock FROM TO...' feeds FROM's D1 clock output to the external\n"
      "  clock input of every TO (FROM itself may be one); 'wire trigger FROM TO...'\n"
      "  feeds FROM's D0 to their external-trigger inputs. 'skew UNIT PPM' makes the\n"
      "  unit's own oscillator (sample clock, clock output) slower by PPM.\n"
      "Sample times: 'sample-time UNIT INDEX [COUNT [STEP]]' prints 'INDEX NS' for\n"
      "  samples INDEX, INDEX+STEP, ... of the unit's current or last acquisition\n"
      "  (0 = the first it made), NS the CLOCK_MONOTONIC time of its tick, up to the\n"
      "  last sample taken so far.\n";
  text += signalSyntaxHelp();
  return text;
}

}  // namespace pelmor::sim
