#include "fake_usb.h"

#include <chrono>
#include <cstring>

#include "device_table.h"

namespace pelmor::testing {

std::shared_ptr<ScriptedDevice> ScriptedDevice::withId(std::uint8_t id) {
  return std::make_shared<ScriptedDevice>(
      [id](const std::string& text) -> std::optional<std::vector<std::uint8_t>> {
        if (text == "Z") return std::vector<std::uint8_t>{id};
        return std::vector<std::uint8_t>{0};
      });
}

int ScriptedDevice::transfer(std::uint8_t pipe, usbkit::Direction direction, std::uint8_t* buffer,
                             std::uint32_t length, std::uint32_t* moved, unsigned) {
  *moved = 0;
  if (direction == usbkit::Direction::Write) {
    if (pipe != usbkit::kPipeOut || writesFail_) return -1;
    std::vector<std::uint8_t> frame(buffer, buffer + length);
    std::optional<std::vector<std::uint8_t>> reply;
    if (frame.size() >= 2 && frame.front() == 0x02 && frame.back() == 0x03) {
      // Called before the lock is taken, so a responder may use this unit's locking methods, and
      // two writers may run it at once. The bytes 02 5A 03 reach it as "Z"; a frame without that
      // wrapping gets no reply but is still recorded and succeeds.
      reply = responder_(std::string(frame.begin() + 1, frame.end() - 1));
    }
    std::lock_guard guard(mutex_);
    if (awaitingRead_) ++interleavings_;
    awaitingRead_ = true;
    frames_.push_back(std::move(frame));
    if (reply) replies_.push_back(std::move(*reply));
    *moved = length;
    return 0;
  }
  ++readsAttempted_;
  if (pipe != usbkit::kPipeIn) return -1;
  std::lock_guard guard(mutex_);
  // Even a read that finds no reply ends the exchange, so writing a command again after a time-out
  // is no interleaving.
  awaitingRead_ = false;
  if (replies_.empty()) return -1;
  // One reply a read, as a short packet ends a bulk transfer; a reply longer than asked fills
  // the buffer and fails, as an overflow does on real USB.
  const std::vector<std::uint8_t> head = std::move(replies_.front());
  replies_.pop_front();
  const std::size_t n = std::min<std::size_t>(length, head.size());
  if (n > 0) std::memcpy(buffer, head.data(), n);
  *moved = static_cast<std::uint32_t>(n);
  return head.size() > length ? -1 : 0;
}

void ScriptedDevice::resetPipe(std::uint8_t) {
  ++pipeResets_;
}

void ScriptedDevice::queueStrayReply(std::vector<std::uint8_t> bytes) {
  std::lock_guard guard(mutex_);
  replies_.push_back(std::move(bytes));
}

std::vector<std::vector<std::uint8_t>> ScriptedDevice::framesWritten() const {
  std::lock_guard guard(mutex_);
  return frames_;
}

std::vector<std::string> ScriptedDevice::commandsWritten() const {
  std::vector<std::string> texts;
  for (const auto& frame : framesWritten()) {
    if (frame.size() >= 2) texts.emplace_back(frame.begin() + 1, frame.end() - 1);
  }
  return texts;
}

bool FakeBackend::start(usbkit::BackendEvents& events) {
  if (!starts_) return false;
  {
    std::lock_guard guard(mutex_);
    events_ = &events;
  }
  for (const auto& device : present_) events.deviceArrived(device);
  return true;
}

void FakeBackend::stop() {
  std::lock_guard guard(mutex_);
  events_ = nullptr;
}

void FakeBackend::plug(usbkit::DeviceRef device) {
  std::lock_guard guard(mutex_);
  // The call runs under the lock, so stop cannot return in the middle of it; a handler that called
  // plug, unplug or stop from here would deadlock.
  if (events_) events_->deviceArrived(std::move(device));
}

void FakeBackend::unplug(const usbkit::DeviceRef& device) {
  std::lock_guard guard(mutex_);
  if (events_) events_->deviceLeft(device);
}

}  // namespace pelmor::testing
