#include "fake_pelmor_library.h"

#include <algorithm>

namespace vorpane::testing {

FakeLibrary* FakeLibrary::active = nullptr;

namespace {

// Joins the arguments with commas, in order. Eight-bit arguments are promoted to int by
// std::to_string and so appear as numbers, not characters: DIO_Dir with 0, 1, 1 gives
// "DIO_Dir(0,1,1)".
template <typename... Args>
std::string callText(const char* name, Args... args) {
  std::string text = std::string(name) + "(";
  bool first = true;
  ((text += (first ? "" : ",") + std::to_string(args), first = false), ...);
  return text + ")";
}

// The call is recorded before its result is looked up, so failing calls appear in the log too.
template <typename... Args>
std::int16_t logged(const char* name, Args... args) {
  FakeLibrary::active->calls.push_back(callText(name, args...));
  return FakeLibrary::active->resultOf(name);
}

}  // namespace

FakeLibrary::FakeLibrary() {
  active = this;
}
FakeLibrary::~FakeLibrary() {
  active = nullptr;
}

// Codes wrap within 12 bits and the second channel runs half the range ahead. Two pairs from
// firstCode 4095 are (4095, 2047) and (0, 2048). A negative firstCode would leave that range.
void FakeLibrary::addPairs(int count, int firstCode) {
  for (int i = 0; i < count; ++i) {
    const auto code = static_cast<std::int16_t>((firstCode + i) % 4096);
    ready.emplace_back(code, static_cast<std::int16_t>((code + 2048) % 4096));
  }
}

// The opening parenthesis is part of the match, so "Ad_St" finds neither Ad_Start nor Ad_Stop.
std::vector<std::string> FakeLibrary::callsTo(const std::string& name) const {
  std::vector<std::string> found;
  for (const auto& call : calls)
    if (call.rfind(name + "(", 0) == 0) found.push_back(call);
  return found;
}

std::int16_t FakeLibrary::resultOf(const std::string& name) const {
  const auto it = results.find(name);
  return it == results.end() ? 0 : it->second;
}

PelmorApi FakeLibrary::table() {
  PelmorApi api{};
  api.Load = [] { active->calls.push_back("Load()"); };
  api.Unload = [] { active->calls.push_back("Unload()"); };
  api.Chk = [](std::int16_t id) {
    active->calls.push_back(callText("Chk", id));
    if (!active->presentIds.empty())
      return static_cast<std::int16_t>(active->presentIds.count(id) ? 0 : 6);
    return static_cast<std::int16_t>(active->chkResult);
  };
  api.Ad_Single = [](std::int16_t id, std::uint8_t channel, std::uint16_t* code) {
    const auto r = logged("Ad_Single", id, channel);
    if (r == 0) *code = active->codes[channel];
    return r;
  };
  api.DIO_Dir = [](std::int16_t id, std::uint8_t line, std::uint8_t direction) {
    return logged("DIO_Dir", id, line, direction);
  };
  api.DIO_Out = [](std::int16_t id, std::uint8_t line, std::uint8_t level) {
    return logged("DIO_Out", id, line, level);
  };
  api.DIO_In = [](std::int16_t id, std::uint8_t* levels) {
    const auto r = logged("DIO_In", id);
    if (r == 0) *levels = active->levels;
    return r;
  };
  api.DIO_Status = [](std::int16_t id, std::uint8_t* modes) {
    const auto r = logged("DIO_Status", id);
    if (r == 0) std::copy(active->modes, active->modes + 2, modes);
    return r;
  };
  api.IntClk = [](std::int32_t ns) { return ns + active->actualOffsetNs; };
  api.ExtTimer = [](std::int32_t ns) { return ns + active->actualOffsetNs; };
  api.ExtTimer_Set = [](std::int16_t id, std::int32_t ns) {
    return logged("ExtTimer_Set", id, ns);
  };
  api.Trigger_Set = [](std::int16_t id, std::uint8_t type, std::int16_t level,
                       std::int16_t hysteresis, std::int32_t pre) {
    return logged("Trigger_Set", id, type, level, hysteresis, pre);
  };
  api.Ad_Start = [](std::int16_t id, std::uint8_t mode, std::uint8_t channel, std::int32_t ns) {
    return logged("Ad_Start", id, mode, channel, ns);
  };
  api.Ad_Stop = [](std::int16_t id) { return logged("Ad_Stop", id); };
  api.Get_Status = [](std::int16_t id, std::uint8_t* state, std::int32_t* count) {
    const auto r = logged("Get_Status", id);
    if (r == 0) {
      *state = active->state;
      *count = static_cast<std::int32_t>(active->ready.size());
    }
    return r;
  };
  api.Get_Data = [](std::int16_t id, std::int16_t* ch1, std::int16_t* ch2, std::int32_t* count) {
    const auto r = logged("Get_Data", id, *count);
    if (r != 0) return r;
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(*count), active->ready.size());
    for (std::size_t i = 0; i < n; ++i) {
      ch1[i] = active->ready.front().first;
      ch2[i] = active->ready.front().second;
      active->ready.pop_front();
    }
    *count = static_cast<std::int32_t>(n);
    return r;
  };
  api.SoftTrigger = [](std::int16_t id) { return logged("SoftTrigger", id); };
  api.Recording_Info = [](std::int16_t, PELMOR_RecordingInfo* info) -> std::int16_t {
    info->end_cause = active->endCause;
    return active->resultOf("Recording_Info");
  };
  api.Unit_Identity = [](std::int16_t id, PELMOR_UnitIdentity* identity) -> std::int16_t {
    const auto it = active->identities.find(id);
    if (it == active->identities.end()) return PELMOR_RESULT_NO_DEVICE;
    if (identity->size < sizeof *identity) return PELMOR_RESULT_PARAMETER;
    *identity = it->second;
    identity->size = sizeof *identity;
    return PELMOR_RESULT_SUCCESS;
  };
  return api;
}

}  // namespace vorpane::testing
