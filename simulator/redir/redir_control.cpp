#include "redir_control.h"

#include <optional>
#include <sstream>
#include <vector>

#include "fault_words.h"

namespace pelmor::redir {
namespace {

using Words = std::vector<std::string>;

constexpr std::string_view kUsage =
    "plug UNIT | unplug UNIT | silence UNIT | answer UNIT | overrun UNIT |"
    " fault UNIT KIND [COUNT] [on LETTER]";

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
    if (!unit.attached()) return label + " is not plugged";
    if (!unit.forceOverrun()) return label + " is not acquiring";
  } else if (!unit.armFault(*fault)) {
    return label + " is not plugged";
  }
  return "";
}

}  // namespace

std::string runControlLine(UnitPorts& ports, std::string_view line) {
  std::istringstream stream{std::string(line)};
  Words words;
  for (std::string word; stream >> word;) words.push_back(word);
  if (words.empty()) return "error: empty request";
  const std::string& verb = words[0];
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
  std::vector<std::size_t> chosen;
  if (words[1] == "all") {
    for (std::size_t i = 0; i < ports.size(); ++i) chosen.push_back(i);
  } else if (const std::size_t index = ports.find(words[1]); index < ports.size()) {
    chosen.push_back(index);
  } else {
    return "error: no unit " + words[1];
  }
  for (const std::size_t index : chosen) {
    if (const std::string why = act(ports, index, verb, fault); !why.empty()) {
      return "error: " + why;
    }
  }
  return "ok";
}

}  // namespace pelmor::redir
