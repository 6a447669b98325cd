// A unit of the simulator bus: a unit number on one connection to the simulator.
#pragma once

#include <cstdint>
#include <memory>

#include "simbus_connection.h"
#include "usb_device.h"

namespace pelmor::usbkit {

// Any thread may transfer, several at once. The device shares its connection's state, so it
// stays safe to use after a detach, a lost connection or the end of its backend: its transfers
// then fail at once.
class SimbusDevice final : public UsbDevice {
 public:
  SimbusDevice(std::shared_ptr<SimbusConnection> connection, std::uint32_t unit)
      : connection_(std::move(connection)), unit_(unit) {}

  int transfer(std::uint8_t pipe, Direction direction, std::uint8_t* buffer, std::uint32_t length,
               std::uint32_t* moved, unsigned timeoutMs) override {
    return connection_->transfer(unit_, pipe, direction, buffer, length, moved, timeoutMs);
  }
  ExchangeResult exchange(std::uint8_t outPipe, const std::uint8_t* out, std::uint32_t outLength,
                          std::uint8_t inPipe, std::uint8_t* in, std::uint32_t inLength,
                          unsigned timeoutMs) override {
    return connection_->exchange(unit_, outPipe, out, outLength, inPipe, in, inLength, timeoutMs);
  }
  void resetPipe(std::uint8_t pipe) override { connection_->resetPipe(unit_, pipe); }
  void cancelTransfers() override { connection_->cancelTransfers(unit_); }

  std::uint32_t unit() const { return unit_; }

 private:
  const std::shared_ptr<SimbusConnection> connection_;
  const std::uint32_t unit_;
};

}  // namespace pelmor::usbkit
