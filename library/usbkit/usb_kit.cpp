#include "usb_kit.h"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pelmor::usbkit {
namespace {

// The kit behind UsbKit::start. Backends call deviceArrived/deviceLeft from any of their threads;
// those only queue. The notification thread takes the events in queue order: it gives each
// arrival a short-lived identification thread of its own, so that a unit slow to answer holds
// up no other, and runs the detach handler of a departure itself, so that no identification in
// progress delays it.
//
// Threads: the owner (start, destructor), every backend thread (the BackendEvents calls), the
// notification thread and the identification threads. mutex_ guards queue_, closing_,
// arrivals_, identifying_, taken_, tasks_ and finished_.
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
    // on one return, so the joins below do not wait out a transfer time-out.
    for (auto& backend : backends_) backend->stop();
    notificationThread_.join();
    std::list<std::thread> tasks;
    {
      std::lock_guard hold(mutex_);
      tasks.swap(tasks_);
      finished_.clear();
    }
    for (std::thread& task : tasks) task.join();
    taken_.clear();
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
  using Task = std::list<std::thread>::iterator;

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
      wake_.wait(hold, [this] { return closing_ || !queue_.empty() || !finished_.empty(); });
      joinFinished(hold);
      if (closing_) break;
      if (queue_.empty()) continue;
      Event event = std::move(queue_.front());
      queue_.pop_front();
      if (event.arrived) {
        startIdentification(std::move(event.device), hold);
      } else {
        departed(event.device, hold);
      }
      // Released here, off the lock: the last reference may close a device.
      hold.unlock();
      event.device.reset();
      hold.lock();
    }
    queue_.clear();
  }

  // Joins the identification threads that have ended. Called with `hold` locked.
  void joinFinished(std::unique_lock<std::mutex>& hold) {
    while (!finished_.empty()) {
      const Task task = finished_.back();
      finished_.pop_back();
      std::thread ended = std::move(*task);
      tasks_.erase(task);
      hold.unlock();
      ended.join();
      hold.lock();
    }
  }

  void startIdentification(DeviceRef device, std::unique_lock<std::mutex>& hold) {
    UsbDevice* const key = device.get();
    if (taken_.contains(key)) return;  // a backend reported the same unit twice
    if (const auto found = identifying_.find(key); found != identifying_.end()) {
      // Back after it left during its identification: identified again once that is done.
      if (found->second.left) {
        found->second.back = true;
        device->setArrival(++arrivals_);
      }
      return;
    }
    device->setArrival(++arrivals_);
    identifying_.emplace(key, Identification{});
    tasks_.emplace_back();
    const Task task = std::prev(tasks_.end());
    try {
      *task =
          std::thread([this, unit = device, task]() mutable { identify(std::move(unit), task); });
    } catch (const std::system_error&) {
      // No thread to be had: identify here, as the only way left to take the unit.
      tasks_.erase(task);
      bool again = true;
      while (again) {
        hold.unlock();
        const bool taken = callAttach(device);
        hold.lock();
        again = settle(device, taken, hold);
      }
    }
  }

  // The body of one identification thread.
  void identify(DeviceRef device, Task task) {
    std::unique_lock hold(mutex_, std::defer_lock);
    bool again = true;
    while (again) {
      const bool taken = callAttach(device);
      hold.lock();
      again = settle(device, taken, hold);
      hold.unlock();
    }
    device.reset();  // off the lock: the last reference may close a declined unit
    hold.lock();
    finished_.push_back(task);
    wake_.notify_all();
  }

  // Records the outcome of an identification. A unit that left meanwhile and was taken is
  // unregistered again. True when it came back after it left: it is to be identified anew.
  // Called with `hold` locked.
  bool settle(const DeviceRef& device, bool taken, std::unique_lock<std::mutex>& hold) {
    UsbDevice* const key = device.get();
    if (!identifying_.at(key).left) {
      identifying_.erase(key);
      if (taken) taken_.emplace(key, device);
      return false;
    }
    if (taken && !closing_) {
      hold.unlock();
      callDetach(device);
      hold.lock();
    }
    // Read again: it may have left or come back while the detach handler ran.
    Identification& now = identifying_.at(key);
    if (now.back && !closing_) {
      now = Identification{};
      return true;
    }
    identifying_.erase(key);
    return false;
  }

  void departed(const DeviceRef& device, std::unique_lock<std::mutex>& hold) {
    UsbDevice* const key = device.get();
    if (const auto found = identifying_.find(key); found != identifying_.end()) {
      // Its identification thread unregisters it when done.
      found->second = Identification{.left = true, .back = false};
      return;
    }
    const auto found = taken_.find(key);
    if (found == taken_.end()) return;  // declined, or never reported as arrived
    const DeviceRef unit = std::move(found->second);
    taken_.erase(found);
    hold.unlock();
    callDetach(unit);
    hold.lock();
  }

  bool callAttach(const DeviceRef& device) {
    if (!handlers_.attach) return false;
    try {
      return handlers_.attach(device);
    } catch (...) {
      return false;
    }
  }

  void callDetach(const DeviceRef& device) {
    if (!handlers_.detach) return;
    try {
      handlers_.detach(device);
    } catch (...) {
      // A throwing handler must not end the thread it runs on.
    }
  }

  const EventHandlers handlers_;
  BackendList backends_;  // only those that started; touched by the owner thread alone

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Event> queue_;
  bool closing_ = false;
  std::uint64_t arrivals_ = 0;  // units reported so far, in the order they were

  // Units being identified: whether each left meanwhile, and came back after that.
  struct Identification {
    bool left = false;
    bool back = false;
  };
  std::unordered_map<UsbDevice*, Identification> identifying_;
  // Units whose attach handler returned true, kept alive until their departure so that a key
  // cannot be reused by another device meanwhile.
  std::unordered_map<UsbDevice*, DeviceRef> taken_;
  // The identification threads, and those of them that have ended and wait to be joined.
  std::list<std::thread> tasks_;
  std::vector<Task> finished_;

  std::thread notificationThread_;  // last: starts once every member above exists
};

}  // namespace

std::unique_ptr<UsbKit> UsbKit::start(EventHandlers handlers, BackendList backends) {
  auto kit = std::make_unique<NotifyingKit>(std::move(handlers));
  if (!kit->startBackends(std::move(backends))) return nullptr;  // ~NotifyingKit ends the thread
  return kit;
}

}  // namespace pelmor::usbkit
