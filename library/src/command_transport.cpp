#include "command_transport.h"

#include <atomic>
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

// After a failed exchange the unit may still send (the rest of) its reply. Those bytes must not
// become the reply of the next command, so clear a stall and read away whatever is pending.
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
                        unsigned timeoutMs) {
  const usbkit::DeviceRef device = slot.currentDevice();
  if (!device || !slot.lock) return kUsbError;
  std::lock_guard hold(*slot.lock);

  std::uint8_t frame[kMaxCommandText + 2];
  const std::uint32_t frameLength = Cmd_Frame(buffer, frame);
  if (frameLength == 0) return kUsbError;

  // The command and the request for its reply go out together where the backend can do so;
  // the unit still reads the command first.
  const std::uint32_t expected = length;
  const usbkit::ExchangeResult result = device->exchange(
      usbkit::kPipeOut, frame, frameLength, usbkit::kPipeIn, buffer, expected, timeoutMs);
  if (result.written != 0) return kUsbError;
  length = result.received;
  if (result.read != 0 || length != expected) {
    DiscardPendingReply(*device);
    return kUsbError;
  }
  return kSuccess;
}

std::optional<std::uint8_t> Cmd_Identify(DeviceSlot& slot) {
  std::uint8_t buffer[8] = "Z";
  std::uint32_t length = 1;
  if (Cmd_Exchange(slot, buffer, length) != kSuccess) return std::nullopt;
  return buffer[0];
}

}  // namespace pelmor
