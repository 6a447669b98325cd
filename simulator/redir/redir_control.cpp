#include "redir_control.h"

#include <sstream>
#include <vector>

namespace pelmor::redir {

std::string runControlLine(UnitPorts& ports, std::string_view line) {
  std::istringstream words{std::string(line)};
  std::string verb, target, extra;
  words >> verb >> target;
  if (verb.empty()) return "error: empty request";
  if (target.empty() || (words >> extra)) return "error: usage: " + verb + " UNIT";

  std::vector<std::size_t> chosen;
  if (target == "all") {
    for (std::size_t i = 0; i < ports.size(); ++i) chosen.push_back(i);
  } else if (const std::size_t index = ports.find(target); index < ports.size()) {
    chosen.push_back(index);
  } else {
    return "error: no unit " + target;
  }

  for (const std::size_t index : chosen) {
    if (verb == "plug") {
      std::string error;
      if (!ports.plug(index, error)) return "error: " + UnitPorts::label(index) + ": " + error;
    } else if (verb == "unplug") {
      ports.unplug(index);
    } else if (verb == "silence" || verb == "answer") {
      ports.unit(index).setAnswering(verb == "answer");
    } else {
      return "error: unknown request '" + verb + "' (plug, unplug, silence, answer)";
    }
  }
  return "ok";
}

}  // namespace pelmor::redir
