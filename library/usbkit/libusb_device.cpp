#include "libusb_device.h"

#include <climits>
#include <utility>

namespace pelmor::usbkit {

namespace {
constexpr int kInterface = 0;
constexpr std::uint8_t kEndpointDirectionIn = 0x80;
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
  int transferred = 0;
  // libusb reads a time-out of 0 as "wait for ever"; ours means "do not wait".
  const unsigned libusbTimeout = timeoutMs == 0 ? 1 : timeoutMs;
  const int result = libusb_bulk_transfer(handle_, pipe, buffer, static_cast<int>(length),
                                          &transferred, libusbTimeout);
  // Also on a time-out or an overflow: the bytes that did move count.
  if (moved && transferred > 0) *moved = static_cast<std::uint32_t>(transferred);
  if (result == LIBUSB_ERROR_NO_DEVICE) markGone();
  return result;
}

void LibusbDevice::resetPipe(std::uint8_t pipe) {
  if (gone_.load(std::memory_order_acquire)) return;
  libusb_clear_halt(handle_, pipe);
}

}  // namespace pelmor::usbkit
