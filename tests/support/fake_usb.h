// Units and a backend that tests script completely: what a unit answers to each command, when
// it is plugged and unplugged, and which transfers fail.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "usb_backend.h"

namespace pelmor::testing {

// A unit whose replies come from a function of the command text. Thread-safe. A read takes one
// queued reply; with none queued it fails at once, as a time-out would, so tests never wait out
// a real time-out.
class ScriptedDevice : public usbkit::UsbDevice {
 public:
  // Empty optional: the unit does not answer. The bytes may have any length, as a faulty
  // unit's might.
  using Responder = std::function<std::optional<std::vector<std::uint8_t>>(const std::string&)>;

  explicit ScriptedDevice(Responder responder) : responder_(std::move(responder)) {}
  // A unit that answers Z with `id` and every other command with a reply of one byte.
  static std::shared_ptr<ScriptedDevice> withId(std::uint8_t id);

  int transfer(std::uint8_t pipe, usbkit::Direction direction, std::uint8_t* buffer,
               std::uint32_t length, std::uint32_t* moved, unsigned timeoutMs) override;
  void resetPipe(std::uint8_t pipe) override;

  // Queues bytes that no command asked for, as a unit that sends too much would.
  void queueStrayReply(std::vector<std::uint8_t> bytes);
  void setWritesFail(bool fail) { writesFail_ = fail; }

  std::vector<std::vector<std::uint8_t>> framesWritten() const;
  std::vector<std::string> commandsWritten() const;  // frame texts without STX/ETX
  int readsAttempted() const { return readsAttempted_; }
  int pipeResets() const { return pipeResets_; }
  // Number of times a frame was written while the previous one still waited for its read.
  int interleavings() const { return interleavings_; }

 private:
  Responder responder_;
  mutable std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> replies_;  // guarded by mutex_
  std::vector<std::vector<std::uint8_t>> frames_;  // guarded by mutex_
  bool awaitingRead_ = false;                      // guarded by mutex_
  std::atomic<bool> writesFail_{false};
  std::atomic<int> readsAttempted_{0};
  std::atomic<int> pipeResets_{0};
  std::atomic<int> interleavings_{0};
};

// A backend whose units the test plugs and unplugs. Units added before start are reported as
// present at start, as real backends report units already plugged in.
class FakeBackend : public usbkit::UsbBackend {
 public:
  explicit FakeBackend(bool starts = true) : starts_(starts) {}

  bool start(usbkit::BackendEvents& events) override;
  void stop() override;

  void addPresent(usbkit::DeviceRef device) { present_.push_back(std::move(device)); }
  void plug(usbkit::DeviceRef device);
  void unplug(const usbkit::DeviceRef& device);

 private:
  bool starts_;
  std::vector<usbkit::DeviceRef> present_;
  std::mutex mutex_;
  usbkit::BackendEvents* events_ = nullptr;  // guarded by mutex_
};

}  // namespace pelmor::testing
