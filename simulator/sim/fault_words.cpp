#include "fault_words.h"

#include <charconv>
#include <cstdint>

#include "command_decoder.h"

namespace pelmor::sim {
namespace {

struct FaultName {
  std::string_view name;
  firmware::FaultKind kind;
  std::string_view amount;  // the name of the count it takes; empty: it takes none
};

constexpr FaultName kFaultNames[] = {
    {"no-reply", firmware::FaultKind::NoReply, ""},
    {"short-reply", firmware::FaultKind::ShortReply, "LENGTH"},
    {"stray-bytes", firmware::FaultKind::StrayBytes, "COUNT"},
    {"stall", firmware::FaultKind::Stall, ""},
    {"unplug-mid-transfer", firmware::FaultKind::UnplugMidTransfer, ""},
};

}  // namespace

std::string faultKindsHelp() {
  std::string text;
  for (const FaultName& entry : kFaultNames) {
    if (!text.empty()) text += " | ";
    text += entry.name;
    if (!entry.amount.empty()) text.append(" [").append(entry.amount).append("]");
  }
  return text;
}

std::optional<firmware::Fault> parseFault(const std::vector<std::string_view>& words,
                                          std::string& error) {
  const FaultName* name = nullptr;
  for (const FaultName& entry : kFaultNames) {
    if (!words.empty() && entry.name == words[0]) name = &entry;
  }
  if (name == nullptr) {
    std::string kinds;
    for (const FaultName& entry : kFaultNames) {
      kinds += kinds.empty() ? "" : ", ";
      kinds += entry.name;
    }
    error =
        "unknown fault kind '" + std::string(words.empty() ? "" : words[0]) + "' (" + kinds + ")";
    return std::nullopt;
  }
  firmware::Fault fault{name->kind, 0, std::nullopt};
  std::size_t next = 1;
  if (next < words.size() && words[next] != "on") {
    std::uint32_t amount = 0;
    const std::string_view text = words[next];
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), amount);
    if (name->amount.empty() || text.empty() || parsed.ec != std::errc() ||
        parsed.ptr != text.data() + text.size() || amount > 65535) {
      error = std::string(name->name) + " takes no count '" + std::string(text) + "'";
      return std::nullopt;
    }
    fault.amount = amount;
    ++next;
  }
  if (next < words.size()) {
    const bool letter =
        next + 2 == words.size() && words[next + 1].size() == 1 &&
        firmware::kCommandLetters.find(words[next + 1][0]) != std::string_view::npos;
    if (words[next] != "on" || !letter) {
      error = "expected: on LETTER (one of " + std::string(firmware::kCommandLetters) + ")";
      return std::nullopt;
    }
    fault.command = words[next + 1][0];
  }
  return fault;
}

}  // namespace pelmor::sim
