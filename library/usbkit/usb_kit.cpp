#include "usb_kit.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace pelmor::usbkit {
namespace {

// The kit behind UsbKit::start. Backends call deviceArrived/deviceLeft from any of their threads;
// those only queue. The handlers run on notificationThread_, one at a time, in queue order.
//
// Threads: the owner (start, destructor), every backend thread (the BackendEvents calls), and
// the notification thread. mutex_ guards queue_ and closing_; taken_ belongs to the
// notification thread alone.
class NotifyingKit final : public UsbKit, private BackendEvents {
 public:
  explicit NotifyingKit(EventHandlers handlers)
      : handlers_(std::move(handlers)), notificationThread_([this] { runHandlers(); }) {}

  ~NotifyingKit() override {
    {
      // No handler starts from here on, even while the backends are still stopping.
      std::lock_guard hold(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    // Stopping a backend also fails its pending transfers, which lets a handler that is waiting
    // on one return, so the join below does not wait out a transfer time-out.
    for (auto& backend : backends_) backend->stop();
    notificationThread_.join();
    backends_.clear();
  }

  // Starts each backend and keeps those that started. False when none did.
  bool startBackends(BackendList backends) {
    for (auto& backend : backends) {
      if (backend && backend->start(*this)) backends_.push_back(std::move(backend));
    }
    return !backends_.empty();
  }

 private:
  struct Event {
    bool arrived;
    DeviceRef device;
  };

  void deviceArrived(DeviceRef device) override { enqueue({true, std::move(device)}); }
  void deviceLeft(const DeviceRef& device) override { enqueue({false, device}); }

  void enqueue(Event event) {
    if (!event.device) return;
    {
      std::lock_guard hold(mutex_);
      if (closing_) return;
      queue_.push_back(std::move(event));
    }
    wake_.notify_one();
  }

  void runHandlers() {
    std::unique_lock hold(mutex_);
    for (;;) {
      wake_.wait(hold, [this] { return closing_ || !queue_.empty(); });
      if (closing_) break;
      Event event = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      handle(event);
      // Released here, off the lock: the last reference may close a device.
      event.device.reset();
      hold.lock();
    }
    queue_.clear();
    hold.unlock();
    taken_.clear();
  }

  void handle(const Event& event) {
    UsbDevice* const key = event.device.get();
    if (event.arrived) {
      if (taken_.contains(key)) return;  // a backend reported the same unit twice
      if (callAttach(event.device)) taken_.emplace(key, event.device);
      return;
    }
    const auto found = taken_.find(key);
    if (found == taken_.end()) return;  // declined, or never reported as arrived
    taken_.erase(found);
    if (handlers_.detach) {
      try {
        handlers_.detach(event.device);
      } catch (...) {
        // A throwing handler must not end the notification thread.
      }
    }
  }

  bool callAttach(const DeviceRef& device) {
    if (!handlers_.attach) return false;
    try {
      return handlers_.attach(device);
    } catch (...) {
      return false;
    }
  }

  const EventHandlers handlers_;
  BackendList backends_;  // only those that started; touched by the owner thread alone

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Event> queue_;
  bool closing_ = false;

  // Units whose attach handler returned true, kept alive until their departure so that a key
  // cannot be reused by another device meanwhile.
  std::unordered_map<UsbDevice*, DeviceRef> taken_;

  std::thread notificationThread_;  // last: starts once every member above exists
};

}  // namespace

std::unique_ptr<UsbKit> UsbKit::start(EventHandlers handlers, BackendList backends) {
  auto kit = std::make_unique<NotifyingKit>(std::move(handlers));
  if (!kit->startBackends(std::move(backends))) return nullptr;  // ~NotifyingKit ends the thread
  return kit;
}

}  // namespace pelmor::usbkit
