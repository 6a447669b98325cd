#include "libusb_device.h"

#include <atomic>
#include <climits>
#include <utility>

namespace pelmor::usbkit {

namespace {
constexpr int kInterface = 0;
constexpr std::uint8_t kEndpointDirectionIn = 0x80;

// Runs on whichever thread handles libusb's events at the time.
void LIBUSB_CALL onTransferDone(libusb_transfer* transfer) {
  std::atomic_ref<int>(*static_cast<int*>(transfer->user_data)).store(1);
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

LibusbDevice::LibusbDevice(std::shared_ptr<LibusbSession> session, libusb_device_handle* handle)
    : session_(std::move(session)), handle_(handle) {}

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
  libusb_transfer* const submitted = libusb_alloc_transfer(0);
  if (submitted == nullptr) return LIBUSB_ERROR_NO_MEM;
  int completed = 0;
  // libusb reads a time-out of 0 as "wait for ever"; ours means "do not wait".
  const unsigned libusbTimeout = timeoutMs == 0 ? 1 : timeoutMs;
  libusb_fill_bulk_transfer(submitted, handle_, pipe, buffer, static_cast<int>(length),
                            onTransferDone, &completed, libusbTimeout);
  int submitResult = LIBUSB_SUCCESS;
  {
    std::lock_guard hold(inFlightGuard_);
    // Checked under the lock: markGone cancels only what it finds in the set.
    submitResult = gone_.load(std::memory_order_acquire) ? LIBUSB_ERROR_NO_DEVICE
                                                         : libusb_submit_transfer(submitted);
    if (submitResult == LIBUSB_SUCCESS) inFlight_.insert(submitted);
  }
  if (submitResult != LIBUSB_SUCCESS) {
    libusb_free_transfer(submitted);
    if (submitResult == LIBUSB_ERROR_NO_DEVICE) markGone();
    return submitResult;
  }
  std::atomic_ref<int> done(completed);
  while (done.load() == 0) {
    const int handled = libusb_handle_events_completed(session_->context(), &completed);
    if (handled != LIBUSB_SUCCESS && handled != LIBUSB_ERROR_INTERRUPTED) {
      // Event handling itself failed: end the transfer and keep handling until it has ended.
      libusb_cancel_transfer(submitted);
    }
  }
  {
    std::lock_guard hold(inFlightGuard_);
    inFlight_.erase(submitted);
  }
  // Also on a time-out or an overflow: the bytes that did move count.
  if (moved && submitted->actual_length > 0) {
    *moved = static_cast<std::uint32_t>(submitted->actual_length);
  }
  const int result = resultOf(*submitted);
  libusb_free_transfer(submitted);
  if (result == LIBUSB_ERROR_NO_DEVICE) markGone();
  return result;
}

void LibusbDevice::cancelTransfers() {
  std::lock_guard hold(inFlightGuard_);
  for (libusb_transfer* waiting : inFlight_) libusb_cancel_transfer(waiting);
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
