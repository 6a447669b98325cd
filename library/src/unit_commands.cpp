#include "unit_commands.h"

#include <array>
#include <cstdio>

namespace pelmor::unit {
namespace {

// Every text but D's fits, with its NUL; so does every reply but D's.
using CommandBuffer = std::array<std::uint8_t, 16>;

// The channel mark: bit 15 of a sample word, in its high byte.
constexpr std::uint8_t kChannel2Mark = 0x80;

ResultCode send(DeviceSlot& slot, CommandBuffer& buffer, std::uint32_t replyLength,
                unsigned timeoutMs, ReplyCheck check = {}) {
  std::uint32_t length = replyLength;
  return Cmd_Exchange(slot, buffer.data(), length, timeoutMs, check);
}

// As send(), telling how it failed; the letter is taken before the reply overwrites it.
ResultCode sendReporting(DeviceSlot& slot, CommandBuffer& buffer, std::uint32_t replyLength,
                         unsigned timeoutMs, ReplyCheck check, Failure* failure) {
  const char letter = static_cast<char>(buffer[0]);
  ExchangeFailure how = ExchangeFailure::None;
  std::uint32_t length = replyLength;
  const ResultCode result = Cmd_Exchange(slot, buffer.data(), length, timeoutMs, check, &how);
  if (failure != nullptr) *failure = {letter, how};
  return result;
}

ResultCode sendAfresh(DeviceSlot& slot, CommandBuffer& buffer, std::uint32_t replyLength) {
  std::uint32_t length = replyLength;
  return Cmd_ExchangeAfresh(slot, buffer.data(), length, transferTimeoutMs());
}

template <typename... Values>
void format(CommandBuffer& buffer, const char* pattern, Values... values) {
  std::snprintf(reinterpret_cast<char*>(buffer.data()), buffer.size(), pattern, values...);
}

bool pollReplyPossible(const std::uint8_t* reply, std::uint32_t, std::uintptr_t) {
  return reply[1] * 256u + reply[2] <= kFifoWords;
}

bool lineStatusPossible(const std::uint8_t* reply, std::uint32_t, std::uintptr_t) {
  return reply[1] < kLineModeClockOutput && reply[2] <= kLineModeClockOutput;
}

bool deviceIdPossible(const std::uint8_t* reply, std::uint32_t, std::uintptr_t) {
  return reply[0] < kDeviceCount;
}

// One-channel words all carry the recorded channel's mark; `context` is the mark expected.
bool wordsOfOneChannel(const std::uint8_t* reply, std::uint32_t length, std::uintptr_t context) {
  const auto mark = static_cast<std::uint8_t>(context);
  std::uint8_t wrong = 0;
  for (std::uint32_t i = 0; i < length; i += 2) wrong |= (reply[i] & kChannel2Mark) ^ mark;
  return wrong == 0;
}

}  // namespace

ResultCode Convert(DeviceSlot& slot, std::uint8_t channel, std::uint16_t& code) {
  CommandBuffer buffer{};
  format(buffer, "A%u", unsigned{channel});
  const ResultCode result = sendAfresh(slot, buffer, kConvertReplyLength);
  if (result == kSuccess) code = static_cast<std::uint16_t>((buffer[0] * 256 + buffer[1]) & 0x0FFF);
  return result;
}

ResultCode StartAcquisition(DeviceSlot& slot, ChannelMode mode, unsigned clockSource,
                            unsigned externalTrigger) {
  CommandBuffer buffer{};
  format(buffer, "B%x%x%x", unsigned{mode}, clockSource, externalTrigger);
  return sendAfresh(slot, buffer, kStartReplyLength);
}

ResultCode Poll(DeviceSlot& slot, PollReply& reply, unsigned timeoutMs, Failure* failure) {
  CommandBuffer buffer{kPollLetter};
  const ResultCode result =
      sendReporting(slot, buffer, kPollReplyLength, timeoutMs, {&pollReplyPossible}, failure);
  if (result == kSuccess) reply = {buffer[0], buffer[1] * 256u + buffer[2]};
  return result;
}

ResultCode FetchSamples(DeviceSlot& slot, std::uint8_t* buffer, std::uint32_t bytes,
                        ChannelMode mode, unsigned timeoutMs, Failure* failure) {
  if (failure != nullptr) *failure = {kFetchLetter, ExchangeFailure::NotSent};
  if (bytes > kMaxFetchBytes) return kUsbError;
  // "D" and the byte count in four lower-case hex digits, written by hand: this runs every
  // poll and printf's formatting machinery cost more than the rest of it.
  static constexpr char kHex[] = "0123456789abcdef";
  buffer[0] = kFetchLetter;
  for (int digit = 0; digit < 4; ++digit) {
    buffer[1 + digit] = static_cast<std::uint8_t>(kHex[(bytes >> (12 - 4 * digit)) & 0xF]);
  }
  buffer[5] = 0;
  ReplyCheck check;
  if (mode == kChannel1Only || mode == kChannel2Only) {
    check = {&wordsOfOneChannel, mode == kChannel2Only ? kChannel2Mark : 0u};
  }
  std::uint32_t length = bytes;
  ExchangeFailure how = ExchangeFailure::None;
  const ResultCode result = Cmd_Exchange(slot, buffer, length, timeoutMs, check, &how);
  if (failure != nullptr) *failure = {kFetchLetter, how};
  return result;
}

ResultCode SetSampleClock(DeviceSlot& slot, std::uint8_t range, std::uint16_t count) {
  CommandBuffer buffer{};
  format(buffer, "E%x%04x", unsigned{range}, unsigned(count - 1));
  return sendAfresh(slot, buffer, kSampleClockReplyLength);
}

ResultCode SetClockOutput(DeviceSlot& slot, std::uint8_t range, std::uint16_t count) {
  CommandBuffer buffer{};
  format(buffer, "F%x%04x", unsigned{range}, unsigned(count - 1));
  return send(slot, buffer, kClockOutputReplyLength, transferTimeoutMs());
}

ResultCode SetLineDirection(DeviceSlot& slot, std::uint8_t line, std::uint8_t direction) {
  CommandBuffer buffer{};
  format(buffer, "G%u%u", unsigned{line}, unsigned{direction});
  return send(slot, buffer, kLineDirectionReplyLength, transferTimeoutMs());
}

ResultCode SetLineLevel(DeviceSlot& slot, std::uint8_t line, std::uint8_t level) {
  CommandBuffer buffer{};
  format(buffer, "H%u%u", unsigned{line}, unsigned{level});
  return send(slot, buffer, kLineLevelReplyLength, transferTimeoutMs());
}

ResultCode ReadLineStatus(DeviceSlot& slot, LineStatus& status) {
  CommandBuffer buffer{'I'};
  const ResultCode result =
      send(slot, buffer, kLineStatusReplyLength, transferTimeoutMs(), {&lineStatusPossible});
  if (result == kSuccess)
    status = {static_cast<std::uint8_t>(buffer[0] & 0x03), {buffer[1], buffer[2]}};
  return result;
}

ResultCode StopAcquisition(DeviceSlot& slot, unsigned timeoutMs) {
  CommandBuffer buffer{'J'};
  return send(slot, buffer, kStopReplyLength, timeoutMs);
}

}  // namespace pelmor::unit

namespace pelmor {

std::optional<std::uint8_t> Cmd_Identify(DeviceSlot& slot) {
  unit::CommandBuffer buffer{'Z'};
  std::uint32_t length = unit::kIdentifyReplyLength;
  if (Cmd_Exchange(slot, buffer.data(), length, transferTimeoutMs(), {&unit::deviceIdPossible}) !=
      kSuccess) {
    return std::nullopt;
  }
  return buffer[0];
}

}  // namespace pelmor
