// What every object of the libusb backend shares with libusb itself: the context, and the queue
// into which libusb's hot-plug callback drops events. It lives until the last device object
// and the backend have let go of it, so libusb is never torn down under an open handle.
#pragma once

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace pelmor::usbkit {

// One hot-plug report, holding a reference on the libusb device until it is handled.
struct HotplugEvent {
  bool arrived;
  libusb_device* device;
};

// Filled by libusb's hot-plug callback (on whichever thread handles libusb events, and on the
// thread that registers the callback), emptied by the backend's device thread. mutex guards
// events and accepting.
struct HotplugQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<HotplugEvent> events;
  bool accepting = true;
};

// One thread per session handles libusb's events for as long as the session lives: it runs the
// hot-plug callback and completes every transfer, each of which then wakes only the thread that
// waits for it. The thread holds no reference on the session, so the session goes (and with it
// the thread, joined first) when the backend and the last device let go of it.
class LibusbSession {
 public:
  // Null when libusb cannot start here (no USB file system, no hot-plug support, no thread).
  static std::shared_ptr<LibusbSession> open();

  ~LibusbSession();
  LibusbSession(const LibusbSession&) = delete;
  LibusbSession& operator=(const LibusbSession&) = delete;

  libusb_context* context() const { return context_; }
  // Members are destroyed after libusb_exit has run, so a hot-plug callback still in flight
  // when the backend stops never touches a destroyed queue.
  HotplugQueue& hotplugQueue() { return hotplugQueue_; }

 private:
  explicit LibusbSession(libusb_context* context) : context_(context) {}
  void runEvents();

  libusb_context* const context_;
  HotplugQueue hotplugQueue_;
  std::atomic<bool> stopping_{false};
  std::thread eventThread_;
};

}  // namespace pelmor::usbkit
