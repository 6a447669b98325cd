// A backend that hands out its inner backend's units wrapped so that every transfer and every
// poll (command C) and fetch (command D) sent through them is counted: the denominators of the
// system benchmark's per-transfer and per-cycle figures.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "usb_backend.h"

namespace pelmor::bench {

// Shared by all wrapped devices and only ever increased here, so a figure for one interval is the
// difference of two readings.
struct TransferCounts {
  std::atomic<std::uint64_t> transfers{0};
  std::atomic<std::uint64_t> polls{0};    // C commands written
  std::atomic<std::uint64_t> fetches{0};  // D commands written
};

class CountingDevice final : public usbkit::UsbDevice {
 public:
  CountingDevice(usbkit::DeviceRef inner, TransferCounts& counts)
      : inner_(std::move(inner)), counts_(counts) {}

  int transfer(std::uint8_t pipe, usbkit::Direction direction, std::uint8_t* buffer,
               std::uint32_t length, std::uint32_t* moved, unsigned timeoutMs) override {
    // Counted before forwarding, so a transfer that fails or times out is included.
    counts_.transfers.fetch_add(1, std::memory_order_relaxed);
    if (direction == usbkit::Direction::Write) countCommand(buffer, length);
    return inner_->transfer(pipe, direction, buffer, length, moved, timeoutMs);
  }
  usbkit::ExchangeResult exchange(std::uint8_t outPipe, const std::uint8_t* out,
                                  std::uint32_t outLength, std::uint8_t inPipe, std::uint8_t* in,
                                  std::uint32_t inLength, unsigned timeoutMs) override {
    // An exchange is one write and one read: a C exchange adds two transfers and one poll.
    counts_.transfers.fetch_add(2, std::memory_order_relaxed);
    countCommand(out, outLength);
    return inner_->exchange(outPipe, out, outLength, inPipe, in, inLength, timeoutMs);
  }
  void resetPipe(std::uint8_t pipe) override { inner_->resetPipe(pipe); }
  void cancelTransfers() override { inner_->cancelTransfers(); }

 private:
  // A command frame is STX, the command letter, its text, ETX.
  void countCommand(const std::uint8_t* frame, std::uint32_t length) {
    // The letter is at index 1; a shorter frame still counts as a transfer, but as no command.
    if (length < 2) return;
    if (frame[1] == 'C') counts_.polls.fetch_add(1, std::memory_order_relaxed);
    if (frame[1] == 'D') counts_.fetches.fetch_add(1, std::memory_order_relaxed);
  }

  const usbkit::DeviceRef inner_;
  TransferCounts& counts_;
};

// Stands between the inner backend and the caller's events: the inner one reports raw devices
// here, and the outer side sees only their counting wrappers.
class CountingBackend final : public usbkit::UsbBackend, private usbkit::BackendEvents {
 public:
  CountingBackend(std::unique_ptr<usbkit::UsbBackend> inner, TransferCounts& counts)
      : inner_(std::move(inner)), counts_(counts) {}
  // Stops the inner backend while mutex_ and wrappers_ still exist. As the first member, inner_ is
  // destroyed after them, so a late event would reach dead members.
  ~CountingBackend() override { CountingBackend::stop(); }

  bool start(usbkit::BackendEvents& events) override {
    // Set before the inner start, which may report devices before it returns.
    outer_ = &events;
    return inner_->start(*this);
  }
  void stop() override { inner_->stop(); }

 private:
  void deviceArrived(usbkit::DeviceRef device) override {
    auto wrapped = std::make_shared<CountingDevice>(device, counts_);
    {
      // The wrapper is registered before it is announced, so a departure can find it. The lock is
      // released before the outer call, so a handler that leads back here cannot deadlock.
      std::lock_guard hold(mutex_);
      wrappers_[device.get()] = wrapped;
    }
    outer_->deviceArrived(std::move(wrapped));
  }
  void deviceLeft(const usbkit::DeviceRef& device) override {
    usbkit::DeviceRef wrapped;
    {
      std::lock_guard hold(mutex_);
      const auto found = wrappers_.find(device.get());
      // A device without an entry, such as one reported gone twice, is ignored.
      if (found == wrappers_.end()) return;
      wrapped = found->second.lock();
      wrappers_.erase(found);
    }
    // Empty once the outer side has dropped its last reference; the departure is then not passed
    // on.
    if (wrapped) outer_->deviceLeft(wrapped);
  }

  const std::unique_ptr<usbkit::UsbBackend> inner_;
  TransferCounts& counts_;
  usbkit::BackendEvents* outer_ = nullptr;
  std::mutex mutex_;
  // Keyed by the inner device's address. Weak, because each wrapper owns its inner device, and a
  // strong entry would keep both alive until the departure.
  std::unordered_map<const usbkit::UsbDevice*, std::weak_ptr<CountingDevice>> wrappers_;
};

}  // namespace pelmor::bench
