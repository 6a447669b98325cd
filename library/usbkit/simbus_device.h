// A unit of the simulator bus: a unit number on one connection to the simulator, with the
// unit's own socket for its transfers where the simulator gave one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "simbus_connection.h"
#include "simbus_unit_socket.h"
#include "usb_device.h"

namespace pelmor::usbkit {

// Any thread may transfer, several at once. A transfer goes through the unit's own socket when
// no other transfer holds it, else through the shared connection (whose session thread hands
// the result over). The device shares its connection's state, so it stays safe to use after a
// detach, a lost connection or the end of its backend: its transfers then fail at once.
class SimbusDevice final : public UsbDevice {
 public:
  SimbusDevice(std::shared_ptr<SimbusConnection> connection, std::uint32_t unit,
               std::unique_ptr<SimbusUnitSocket> ownSocket = nullptr, std::string location = {})
      : connection_(std::move(connection)),
        unit_(unit),
        own_(std::move(ownSocket)),
        location_(std::move(location)) {}

  // A transfer the simulator refused on the unit's own socket never reached the unit: it goes
  // through the shared connection instead, as every later one does.
  int transfer(std::uint8_t pipe, Direction direction, std::uint8_t* buffer, std::uint32_t length,
               std::uint32_t* moved, unsigned timeoutMs) override {
    if (std::unique_lock hold{ownLock_, std::try_to_lock}; usable(hold)) {
      const int result = own_->transfer(pipe, direction, buffer, length, moved, timeoutMs);
      if (!own_->refused()) return result;
    }
    return connection_->transfer(unit_, pipe, direction, buffer, length, moved, timeoutMs);
  }
  ExchangeResult exchange(std::uint8_t outPipe, const std::uint8_t* out, std::uint32_t outLength,
                          std::uint8_t inPipe, std::uint8_t* in, std::uint32_t inLength,
                          unsigned timeoutMs) override {
    if (std::unique_lock hold{ownLock_, std::try_to_lock}; usable(hold)) {
      const ExchangeResult result =
          own_->exchange(outPipe, out, outLength, inPipe, in, inLength, timeoutMs);
      if (!own_->refused()) return result;
    }
    return connection_->exchange(unit_, outPipe, out, outLength, inPipe, in, inLength, timeoutMs);
  }
  void resetPipe(std::uint8_t pipe) override {
    if (std::unique_lock hold{ownLock_, std::try_to_lock}; usable(hold)) {
      own_->resetPipe(pipe);
      return;
    }
    connection_->resetPipe(unit_, pipe);
  }
  void cancelTransfers() override {
    if (own_) own_->cancelTransfers();
    connection_->cancelTransfers(unit_);
  }

  // The session side: the unit left (or its connection is gone, `connectionLost`). The
  // connection learns of it separately.
  void markGone(bool connectionLost) {
    if (own_) own_->markGone(connectionLost);
  }

  std::uint32_t unit() const { return unit_; }

  // The simulator tells nothing of a descriptor: no serial, no bcdDevice.
  UnitDescription description() const override { return {location_, {}, 0}; }

 private:
  bool usable(const std::unique_lock<std::mutex>& hold) const {
    return own_ && hold.owns_lock() && !own_->broken();
  }

  const std::shared_ptr<SimbusConnection> connection_;
  const std::uint32_t unit_;
  const std::unique_ptr<SimbusUnitSocket> own_;
  std::mutex ownLock_;  // one transfer at a time on own_
  const std::string location_;
};

}  // namespace pelmor::usbkit
