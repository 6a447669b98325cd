// A BackendEvents that records what a backend reports, for tests to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "usb_backend.h"

namespace pelmor::usbkit::testing {

// Long enough never to be reached by a working backend; only a broken one waits it out.
inline constexpr std::chrono::seconds kSafetyDeadline{20};

struct ReportedEvent {
  bool arrived;
  DeviceRef device;
};

// Backends call in from their own threads; tests wait from theirs. mutex_ guards events_.
class RecordingEvents : public BackendEvents {
 public:
  void deviceArrived(DeviceRef device) override { record({true, std::move(device)}); }
  void deviceLeft(const DeviceRef& device) override { record({false, device}); }

  // Waits until `count` events in all have been reported, then returns all of them (fewer only
  // when the safety deadline passed).
  std::vector<ReportedEvent> waitForCount(std::size_t count) {
    std::unique_lock hold(mutex_);
    changed_.wait_for(hold, kSafetyDeadline, [&] { return events_.size() >= count; });
    return events_;
  }

  std::vector<ReportedEvent> events() {
    std::lock_guard hold(mutex_);
    return events_;
  }

 private:
  void record(ReportedEvent event) {
    {
      std::lock_guard hold(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReportedEvent> events_;
};

}  // namespace pelmor::usbkit::testing
