#include "redir_control.h"

#include <optional>
#include <sstream>
#include <vector>

#include "fault_words.h"
#include "signal_text.h"

namespace pelmor::redir {
namespace {

using Words = std::vector<std::string>;

constexpr std::string_view kUsage =
    "plug UNIT | unplug UNIT | silence UNIT | answer UNIT | overrun UNIT |"
    " fault UNIT KIND [COUNT] [on LETTER] | signal UNIT 1|2 SIGNAL |"
    " wire clock|trigger FROM TO... | unwire clock|trigger TO...";

// One unit's part of a request; empty when done, else why not.
std::string act(UnitPorts& ports, std::size_t index, const std::string& verb,
                const std::optional<firmware::Fault>& fault) {
  RedirUnit& unit = ports.unit(index);
  const std::string label = UnitPorts::label(index);
  if (verb == "plug") {
    std::string error;
    return ports.plug(index, error) ? "" : label + ": " + error;
  }
  if (verb == "unplug") {
    ports.unplug(index);
  } else if (verb == "silence" || verb == "answer") {
    unit.setAnswering(verb == "answer");
  } else if (verb == "overrun") {
    // Tested ahead of forceOverrun so that an unplugged unit gets its own reason and is not
    // reported as merely not acquiring.
    if (!unit.attached()) return label + " is not plugged";
    if (!unit.forceOverrun()) return label + " is not acquiring";
  } else if (!unit.armFault(*fault)) {
    // Only `fault` gets this far, and runControlLine has already returned if its fault did not
    // parse, so the optional dereferenced above holds a value.
    return label + " is not plugged";
  }
  return "";
}

// The units a request names: labels, device IDs, or `all` (where `allowAll`). Empty, with
// `error` set, when one is unknown.
std::optional<std::vector<std::size_t>> unitsNamed(const UnitPorts& ports,
                                                   Words::const_iterator first,
                                                   Words::const_iterator last, bool allowAll,
                                                   std::string& error) {
  std::vector<std::size_t> chosen;
  for (auto it = first; it != last; ++it) {
    if (allowAll && *it == "all") {
      for (std::size_t i = 0; i < ports.size(); ++i) chosen.push_back(i);
    } else if (const std::size_t index = ports.find(*it); index < ports.size()) {
      chosen.push_back(index);
    } else {
      error = "no unit " + *it;
      return std::nullopt;
    }
  }
  return chosen;
}

// wire clock|trigger FROM TO... and unwire clock|trigger TO...
std::string runWiring(UnitPorts& ports, const Words& words) {
  const bool wiring = words[0] == "wire";
  const std::size_t least = wiring ? 4 : 3;
  if (words.size() < least || (words[1] != "clock" && words[1] != "trigger")) {
    return std::string("error: usage: ") +
           (wiring ? "wire clock|trigger FROM TO..." : "unwire clock|trigger TO...");
  }
  const sim::Wire kind = words[1] == "clock" ? sim::Wire::Clock : sim::Wire::Trigger;
  std::string error;
  const auto targets =
      unitsNamed(ports, words.begin() + (wiring ? 3 : 2), words.end(), true, error);
  if (!targets) return "error: " + error;
  if (wiring) {
    const std::size_t from = ports.find(words[2]);
    if (from == ports.size()) return "error: no unit " + words[2];
    for (const std::size_t to : *targets) ports.wire(kind, from, to);
    return "ok";
  }
  std::string notWired;
  for (const std::size_t to : *targets) {
    if (!ports.unwire(kind, to)) notWired += (notWired.empty() ? "" : ", ") + UnitPorts::label(to);
  }
  return notWired.empty() ? "ok" : "error: not wired: " + notWired;
}

// signal UNIT 1|2 SIGNAL
std::string runSignal(UnitPorts& ports, const Words& words) {
  if (words.size() != 4 || (words[2] != "1" && words[2] != "2")) {
    return "error: usage: signal UNIT 1|2 SIGNAL";
  }
  const int channel = words[2] == "1" ? 0 : 1;
  std::string error;
  const auto signal = sim::parseSignal(words[3], channel, error);
  if (!signal) return "error: " + error;
  const auto targets = unitsNamed(ports, words.begin() + 1, words.begin() + 2, true, error);
  if (!targets) return "error: " + error;
  for (const std::size_t index : *targets) ports.unit(index).setSignal(channel, *signal);
  return "ok";
}

}  // namespace

std::string runControlLine(UnitPorts& ports, std::string_view line) {
  std::istringstream stream{std::string(line)};
  Words words;
  for (std::string word; stream >> word;) words.push_back(word);
  if (words.empty()) return "error: empty request";
  const std::string& verb = words[0];
  if (verb == "wire" || verb == "unwire") return runWiring(ports, words);
  if (verb == "signal") return runSignal(ports, words);
  const bool isFault = verb == "fault";
  if (!isFault && verb != "plug" && verb != "unplug" && verb != "silence" && verb != "answer" &&
      verb != "overrun") {
    return "error: unknown request '" + verb + "' (" + std::string(kUsage) + ")";
  }
  if (words.size() < 2 || (!isFault && words.size() != 2)) {
    return "error: usage: " + verb + (isFault ? " UNIT KIND [COUNT] [on LETTER]" : " UNIT");
  }

  std::optional<firmware::Fault> fault;
  if (isFault) {
    std::string error;
    fault = sim::parseFault(std::vector<std::string_view>(words.begin() + 2, words.end()), error);
    if (!fault) return "error: " + error;
  }
  std::string error;
  const auto chosen = unitsNamed(ports, words.begin() + 1, words.begin() + 2, true, error);
  if (!chosen) return "error: " + error;
  for (const std::size_t index : *chosen) {
    if (const std::string why = act(ports, index, verb, fault); !why.empty()) {
      return "error: " + why;
    }
  }
  return "ok";
}

}  // namespace pelmor::redir
