#include "command_transport.h"

#include <atomic>
#include <chrono>
#include <cstring>

namespace pelmor {
namespace {

using usbkit::Direction;

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;

// How long a read may wait for leftover reply bytes after a failed exchange, and how many such
// reads we make at most: enough for a late or over-long reply, bounded so a chattering unit
// cannot hold its lock for long.
constexpr unsigned kDiscardReadTimeoutMs = 20;
constexpr int kMaxDiscardReads = 8;

std::atomic<unsigned> g_transferTimeoutMs{usbkit::kTransferTimeoutMs};

// The command frame for `text`: STX, the text, ETX. Zero when the text is too long.
std::uint32_t Cmd_Frame(const std::uint8_t* text, std::uint8_t (&frame)[kMaxCommandText + 2]) {
  const std::size_t length = strnlen(reinterpret_cast<const char*>(text), kMaxCommandText + 1);
  if (length > kMaxCommandText) return 0;
  frame[0] = kStx;
  std::memcpy(frame + 1, text, length);
  frame[length + 1] = kEtx;
  return static_cast<std::uint32_t>(length + 2);
}

// Clears a stall and reads away whatever reply is pending, so that it cannot become the reply
// of the next command.
void DiscardPendingReply(usbkit::UsbDevice& device) {
  device.resetPipe(usbkit::kPipeIn);
  std::uint8_t scratch[4096];
  for (int i = 0; i < kMaxDiscardReads; ++i) {
    std::uint32_t moved = 0;
    const int result = device.transfer(usbkit::kPipeIn, Direction::Read, scratch, sizeof scratch,
                                       &moved, kDiscardReadTimeoutMs);
    if (result != 0 || moved == 0) break;
  }
}

void report(ExchangeFailure* where, ExchangeFailure failure) {
  if (where != nullptr) *where = failure;
}

enum class Before : std::uint8_t { AsNeeded, DropWaitingReplies };

ResultCode exchangeOnce(DeviceSlot& slot, std::uint8_t* buffer, std::uint32_t& length,
                        unsigned timeoutMs, ReplyCheck check, ExchangeFailure* failure,
                        Before before) {
  report(failure, ExchangeFailure::NotSent);
  const usbkit::DeviceRef device = slot.currentDevice();
  if (!device || !slot.lock) return kUsbError;
  std::lock_guard hold(*slot.lock);

  std::uint8_t frame[kMaxCommandText + 2];
  const std::uint32_t frameLength = Cmd_Frame(buffer, frame);
  if (frameLength == 0) return kUsbError;

  if (slot.replyMayLinger) {
    // A late reply to the failed exchange may have come meanwhile.
    DiscardPendingReply(*device);
    slot.replyMayLinger = false;
  } else if (before == Before::DropWaitingReplies) {
    device->resetPipe(usbkit::kPipeIn);
  }

  // The command and the request for its reply go out together where the backend can do so;
  // the unit still reads the command first.
  const std::uint32_t expected = length;
  const auto started = std::chrono::steady_clock::now();
  const usbkit::ExchangeResult result = device->exchange(
      usbkit::kPipeOut, frame, frameLength, usbkit::kPipeIn, buffer, expected, timeoutMs);
  ExchangeFailure how = ExchangeFailure::None;
  if (result.written != 0) {
    how = ExchangeFailure::WriteFailed;
  } else if (result.read != 0) {
    // Backends report a time-out each in its own code; the time spent tells it alike for all.
    const bool waitedItOut =
        std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(timeoutMs);
    how = waitedItOut ? ExchangeFailure::TimedOut : ExchangeFailure::ReadFailed;
  } else if (result.received != expected) {
    how = ExchangeFailure::WrongLength;
  } else if (check.accepts != nullptr && !check.accepts(buffer, expected, check.context)) {
    how = ExchangeFailure::WrongContent;
  }
  report(failure, how);
  if (how == ExchangeFailure::None) {
    length = result.received;
    return kSuccess;
  }
  // A frame that did not go out may still have reached the unit in part: no read is tried now,
  // but the next command clears the IN pipe first. After a failed read whatever the unit still
  // sends is read away at once, and again before the next command.
  slot.replyMayLinger = true;
  if (how == ExchangeFailure::WriteFailed) return kUsbError;
  length = result.received;
  DiscardPendingReply(*device);
  return kUsbError;
}

}  // namespace

unsigned transferTimeoutMs() {
  return g_transferTimeoutMs.load(std::memory_order_relaxed);
}

void setTransferTimeoutMsForTesting(unsigned timeoutMs) {
  g_transferTimeoutMs.store(timeoutMs, std::memory_order_relaxed);
}

ResultCode Cmd_Exchange(DeviceSlot& slot, std::uint8_t* buffer, std::uint32_t& length) {
  return Cmd_Exchange(slot, buffer, length, transferTimeoutMs());
}

ResultCode Cmd_Exchange(DeviceSlot& slot, std::uint8_t* buffer, std::uint32_t& length,
                        unsigned timeoutMs, ReplyCheck check, ExchangeFailure* failure) {
  return exchangeOnce(slot, buffer, length, timeoutMs, check, failure, Before::AsNeeded);
}

void Cmd_DoubtWaitingReplies(DeviceSlot& slot) {
  if (!slot.lock) return;
  std::lock_guard hold(*slot.lock);
  slot.replyMayLinger = true;
}

ResultCode Cmd_ExchangeAfresh(DeviceSlot& slot, std::uint8_t* buffer, std::uint32_t& length,
                              unsigned timeoutMs, ExchangeFailure* failure) {
  return exchangeOnce(slot, buffer, length, timeoutMs, {}, failure, Before::DropWaitingReplies);
}

}  // namespace pelmor
