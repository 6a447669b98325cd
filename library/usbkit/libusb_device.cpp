#include "libusb_device.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <utility>

#include "completion_signal.h"

namespace pelmor::usbkit {

// What the waiting thread and the session's event thread share for one transfer or one
// exchange (a write and a read in flight together). Lives on the waiting thread's stack; the
// event thread touches it until the last of its transfers completes.
struct Completion {
  std::atomic<int> outstanding{0};
  // Set by the write's completion when it failed; the read is cancelled by whichever side
  // comes second, the completion or the submission of the read.
  std::atomic<bool> writeFailed{false};
  libusb_transfer* write = nullptr;
  libusb_transfer* read = nullptr;
  CompletionSignal signal;
  // The device's in-flight list and what of this run went out; guarded by its inFlightGuard_.
  Completion* previousInFlight = nullptr;
  Completion* nextInFlight = nullptr;
  std::array<libusb_transfer*, 2> submitted{};
};

namespace {
constexpr int kInterface = 0;
constexpr std::uint8_t kEndpointDirectionIn = 0x80;

void finishOne(Completion& completion) {
  if (completion.outstanding.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (completion.signal.claim()) completion.signal.settle();
}

// Runs on the session's event thread.
void LIBUSB_CALL onTransferDone(libusb_transfer* transfer) {
  auto& completion = *static_cast<Completion*>(transfer->user_data);
  // A write that did not go through ends its exchange: the read would wait for a reply to a
  // command the unit never got.
  if (transfer == completion.write && transfer->status != LIBUSB_TRANSFER_COMPLETED &&
      completion.read != nullptr) {
    completion.writeFailed.store(true);
    libusb_cancel_transfer(completion.read);
  }
  finishOne(completion);
}

void link(Completion*& head, Completion& completion) {
  completion.previousInFlight = nullptr;
  completion.nextInFlight = head;
  if (head != nullptr) head->previousInFlight = &completion;
  head = &completion;
}

void unlink(Completion*& head, Completion& completion) {
  if (completion.previousInFlight != nullptr) {
    completion.previousInFlight->nextInFlight = completion.nextInFlight;
  } else {
    head = completion.nextInFlight;
  }
  if (completion.nextInFlight != nullptr) {
    completion.nextInFlight->previousInFlight = completion.previousInFlight;
  }
}

// The result of a completed transfer as the synchronous libusb calls report it.
int resultOf(const libusb_transfer& transfer) {
  switch (transfer.status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return LIBUSB_SUCCESS;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_CANCELLED:
      return LIBUSB_ERROR_INTERRUPTED;
    case LIBUSB_TRANSFER_STALL:
      return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
      return LIBUSB_ERROR_OVERFLOW;
    default:
      return LIBUSB_ERROR_IO;
  }
}

}  // namespace

LibusbDevice::LibusbDevice(std::shared_ptr<LibusbSession> session, libusb_device_handle* handle,
                           UnitDescription description)
    : session_(std::move(session)), description_(std::move(description)), handle_(handle) {}

LibusbDevice::~LibusbDevice() {
  // On a unit already unplugged this fails, which is fine: closing frees the handle either way.
  libusb_release_interface(handle_, kInterface);
  libusb_close(handle_);
}

int LibusbDevice::transfer(std::uint8_t pipe, Direction direction, std::uint8_t* buffer,
                           std::uint32_t length, std::uint32_t* moved, unsigned timeoutMs) {
  if (moved) *moved = 0;
  if (gone_.load(std::memory_order_acquire)) return LIBUSB_ERROR_NO_DEVICE;
  // The endpoint address carries the direction; a mismatch would move data the wrong way.
  const bool pipeIsIn = (pipe & kEndpointDirectionIn) != 0;
  if (pipeIsIn != (direction == Direction::Read) || length > INT_MAX ||
      (buffer == nullptr && length > 0)) {
    return LIBUSB_ERROR_INVALID_PARAM;
  }
  libusb_transfer* const submitted = spares_.take();
  if (submitted == nullptr) return LIBUSB_ERROR_NO_MEM;
  Completion completion;
  fill(submitted, pipe, buffer, length, completion, timeoutMs);
  const int result = run(completion, submitted, nullptr, moved, nullptr);
  spares_.give(submitted);
  return result;
}

ExchangeResult LibusbDevice::exchange(std::uint8_t outPipe, const std::uint8_t* out,
                                      std::uint32_t outLength, std::uint8_t inPipe,
                                      std::uint8_t* in, std::uint32_t inLength,
                                      unsigned timeoutMs) {
  if (gone_.load(std::memory_order_acquire)) {
    return {LIBUSB_ERROR_NO_DEVICE, LIBUSB_ERROR_NO_DEVICE, 0};
  }
  if ((outPipe & kEndpointDirectionIn) != 0 || (inPipe & kEndpointDirectionIn) == 0 ||
      outLength > INT_MAX || inLength > INT_MAX || (out == nullptr && outLength > 0) ||
      (in == nullptr && inLength > 0)) {
    return {LIBUSB_ERROR_INVALID_PARAM, LIBUSB_ERROR_INVALID_PARAM, 0};
  }
  libusb_transfer* const write = spares_.take();
  libusb_transfer* const read = write ? spares_.take() : nullptr;
  if (read == nullptr) {
    spares_.give(write);
    return {LIBUSB_ERROR_NO_MEM, LIBUSB_ERROR_NO_MEM, 0};
  }
  Completion completion;
  // libusb only reads from a write's buffer.
  fill(write, outPipe, const_cast<std::uint8_t*>(out), outLength, completion, timeoutMs);
  fill(read, inPipe, in, inLength, completion, timeoutMs);
  ExchangeResult result;
  result.written = run(completion, write, read, nullptr, &result.read);
  result.received = static_cast<std::uint32_t>(std::max(read->actual_length, 0));
  if (result.written != LIBUSB_SUCCESS) {
    result.read = result.written;
    result.received = 0;
  }
  spares_.give(read);
  spares_.give(write);
  return result;
}

void LibusbDevice::fill(libusb_transfer* transfer, std::uint8_t pipe, std::uint8_t* buffer,
                        std::uint32_t length, Completion& completion, unsigned timeoutMs) {
  // libusb reads a time-out of 0 as "wait for ever"; ours means "do not wait".
  const unsigned libusbTimeout = timeoutMs == 0 ? 1 : timeoutMs;
  libusb_fill_bulk_transfer(transfer, handle_, pipe, buffer, static_cast<int>(length),
                            onTransferDone, &completion, libusbTimeout);
}

int LibusbDevice::run(Completion& completion, libusb_transfer* first, libusb_transfer* second,
                      std::uint32_t* firstMoved, int* secondResult) {
  // Both go out at once: the read waits on its own pipe until the unit, having taken the
  // command, answers. The session's event thread completes them.
  completion.write = second != nullptr ? first : nullptr;
  completion.read = second;
  const int count = second != nullptr ? 2 : 1;
  completion.outstanding.store(count, std::memory_order_relaxed);
  int firstSubmit = LIBUSB_SUCCESS;
  int secondSubmit = LIBUSB_ERROR_NOT_FOUND;
  {
    std::lock_guard hold(inFlightGuard_);
    // Checked under the lock: markGone cancels only what it finds in the list.
    firstSubmit = gone_.load(std::memory_order_acquire) ? LIBUSB_ERROR_NO_DEVICE
                                                        : libusb_submit_transfer(first);
    if (firstSubmit == LIBUSB_SUCCESS) {
      completion.submitted[0] = first;
      link(inFlight_, completion);
    }
    if (second != nullptr && firstSubmit == LIBUSB_SUCCESS) {
      secondSubmit = libusb_submit_transfer(second);
      if (secondSubmit == LIBUSB_SUCCESS) completion.submitted[1] = second;
      // The write may have failed before the read was submitted.
      if (secondSubmit == LIBUSB_SUCCESS && completion.writeFailed.load()) {
        libusb_cancel_transfer(second);
      }
    }
  }
  // What never went out is done already.
  if (firstSubmit != LIBUSB_SUCCESS) finishOne(completion);
  if (second != nullptr && secondSubmit != LIBUSB_SUCCESS) finishOne(completion);
  completion.signal.wait();
  if (firstSubmit == LIBUSB_SUCCESS) {
    std::lock_guard hold(inFlightGuard_);
    unlink(inFlight_, completion);
  }
  const int firstResult = firstSubmit == LIBUSB_SUCCESS ? resultOf(*first) : firstSubmit;
  // Also on a time-out or an overflow: the bytes that did move count.
  if (firstMoved && firstSubmit == LIBUSB_SUCCESS && first->actual_length > 0) {
    *firstMoved = static_cast<std::uint32_t>(first->actual_length);
  }
  int lastResult = firstResult;
  if (second != nullptr) {
    lastResult = secondSubmit == LIBUSB_SUCCESS ? resultOf(*second) : secondSubmit;
    if (secondResult) *secondResult = lastResult;
    if (secondSubmit != LIBUSB_SUCCESS) second->actual_length = 0;
  }
  if (firstResult == LIBUSB_ERROR_NO_DEVICE || lastResult == LIBUSB_ERROR_NO_DEVICE) markGone();
  return firstResult;
}

void LibusbDevice::cancelTransfers() {
  std::lock_guard hold(inFlightGuard_);
  for (Completion* pending = inFlight_; pending != nullptr; pending = pending->nextInFlight) {
    for (libusb_transfer* waiting : pending->submitted) {
      if (waiting != nullptr) libusb_cancel_transfer(waiting);
    }
  }
}

void LibusbDevice::markGone() {
  gone_.store(true, std::memory_order_release);
  cancelTransfers();
}

void LibusbDevice::resetPipe(std::uint8_t pipe) {
  if (gone_.load(std::memory_order_acquire)) return;
  libusb_clear_halt(handle_, pipe);
}

}  // namespace pelmor::usbkit
