/*
 * Turns one text line into actions on the units and a one-line reply. runControlLine splits the
 * line, checks the verb and word count, parses a fault if there is one, resolves the units, and
 * then calls act for each. All syntax is checked before the first unit is touched, so a malformed
 * request changes nothing. Nothing is kept between calls; the state lives in the UnitPorts passed
 * in.
 */
#include "redir_control.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <vector>

namespace pelmor::redir {
namespace {

using Words = std::vector<std::string>;

// takesAmount decides whether a COUNT may follow the kind; a count after any other kind is
// refused.
struct FaultName {
  std::string_view name;
  firmware::FaultKind kind;
  bool takesAmount;
};
// The kinds of pelmor-sim's `ctl fault`, with the same words.
constexpr FaultName kFaultNames[] = {
    {"no-reply", firmware::FaultKind::NoReply, false},
    {"short-reply", firmware::FaultKind::ShortReply, true},
    {"stray-bytes", firmware::FaultKind::StrayBytes, true},
    {"stall", firmware::FaultKind::Stall, false},
    {"unplug-mid-transfer", firmware::FaultKind::UnplugMidTransfer, false},
};
constexpr std::string_view kCommandLetters = "ABCDEFGHIJZ";
constexpr std::string_view kUsage =
    "plug UNIT | unplug UNIT | silence UNIT | answer UNIT | overrun UNIT |"
    " fault UNIT KIND [COUNT] [on LETTER]";

// KIND [COUNT] [on LETTER], the words after the unit.
std::optional<firmware::Fault> parseFault(const Words& words, std::string& error) {
  const FaultName* name = nullptr;
  for (const FaultName& entry : kFaultNames) {
    if (!words.empty() && entry.name == words[0]) name = &entry;
  }
  if (name == nullptr) {
    error = "unknown fault kind '" + (words.empty() ? std::string() : words[0]) +
            "' (no-reply, short-reply, stray-bytes, stall, unplug-mid-transfer)";
    return std::nullopt;
  }
  // Without a COUNT the amount stays 0, and without `on` the command stays empty.
  firmware::Fault fault{name->kind, 0, std::nullopt};
  std::size_t next = 1;
  if (next < words.size() && words[next] != "on") {
    std::uint32_t amount = 0;
    const std::string& text = words[next];
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), amount);
    // The number must fill the whole word and fit 0 to 65535: "12x" leaves an unread tail, "-1"
    // does not parse as unsigned, and 65536 is over the limit.
    if (!name->takesAmount || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() ||
        amount > 65535) {
      error = std::string(name->name) + " takes no count '" + text + "'";
      return std::nullopt;
    }
    fault.amount = amount;
    ++next;
  }
  if (next < words.size()) {
    // Exactly two words must remain. In `short-reply 3 on C`, next is 2 of 4 words, so 2 + 2
    // matches; a further word or a letter pair such as "CD" fails.
    const bool letter = next + 2 == words.size() && words[next + 1].size() == 1 &&
                        kCommandLetters.find(words[next + 1][0]) != std::string_view::npos;
    if (words[next] != "on" || !letter) {
      error = "expected: on LETTER (one of ABCDEFGHIJZ)";
      return std::nullopt;
    }
    fault.command = words[next + 1][0];
  }
  return fault;
}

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
    // The size check above makes begin() + 2 valid. For `fault u1` the list is empty and
    // parseFault reports an unknown kind ''.
    fault = parseFault(Words(words.begin() + 2, words.end()), error);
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
  // Stops at the first unit that fails, and earlier units keep the change. With `overrun all`, u1
  // may be overrun before the reply names u2 as not plugged.
  for (const std::size_t index : chosen) {
    if (const std::string why = act(ports, index, verb, fault); !why.empty()) {
      return "error: " + why;
    }
  }
  return "ok";
}

}  // namespace pelmor::redir
