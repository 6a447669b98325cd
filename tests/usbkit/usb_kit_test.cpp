#include "usb_kit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recording_events.h"

namespace pelmor::usbkit::testing {
namespace {

class InertDevice : public UsbDevice {
 public:
  int transfer(std::uint8_t, Direction, std::uint8_t*, std::uint32_t, std::uint32_t* moved,
               unsigned) override {
    if (moved) *moved = 0;
    return 1;
  }
  void resetPipe(std::uint8_t) override {}
};

// What a test can still see of a backend once the kit owns (and maybe destroyed) it.
struct BackendProbe {
  std::mutex mutex;
  std::condition_variable changed;
  BackendEvents* events = nullptr;  // guarded by mutex
  bool stopped = false;             // guarded by mutex
  std::atomic<bool> destroyed{false};

  BackendEvents& reporter() {
    std::lock_guard hold(mutex);
    return *events;
  }
  bool waitForStop() {
    std::unique_lock hold(mutex);
    return changed.wait_for(hold, kSafetyDeadline, [&] { return stopped; });
  }
};

class ProbedBackend : public UsbBackend {
 public:
  ProbedBackend(std::shared_ptr<BackendProbe> probe, bool starts)
      : probe_(std::move(probe)), starts_(starts) {}
  ~ProbedBackend() override { probe_->destroyed = true; }

  bool start(BackendEvents& events) override {
    if (!starts_) return false;
    std::lock_guard hold(probe_->mutex);
    probe_->events = &events;
    return true;
  }
  void stop() override {
    {
      std::lock_guard hold(probe_->mutex);
      probe_->stopped = true;
    }
    probe_->changed.notify_all();
  }

 private:
  std::shared_ptr<BackendProbe> probe_;
  bool starts_;
};

struct HandlerCall {
  bool attach;
  UsbDevice* device;
  bool operator==(const HandlerCall&) const = default;
};

// Records every handler call, where it ran and whether two ever overlapped. mutex_ guards
// calls_ and threads_.
class HandlerLog {
 public:
  void record(bool attach, const DeviceRef& device) {
    if (inside_.fetch_add(1) != 0) overlapped_ = true;
    {
      std::lock_guard hold(mutex_);
      calls_.push_back({attach, device.get()});
      threads_.push_back(std::this_thread::get_id());
    }
    inside_.fetch_sub(1);
    changed_.notify_all();
  }

  std::vector<HandlerCall> waitForCount(std::size_t count) {
    std::unique_lock hold(mutex_);
    changed_.wait_for(hold, kSafetyDeadline, [&] { return calls_.size() >= count; });
    return calls_;
  }
  std::vector<HandlerCall> calls() {
    std::lock_guard hold(mutex_);
    return calls_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard hold(mutex_);
    return threads_;
  }
  bool overlapped() const { return overlapped_; }

 private:
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HandlerCall> calls_;
  std::vector<std::thread::id> threads_;
};

int threadsInProcess() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

DeviceRef makeDevice() {
  return std::make_shared<InertDevice>();
}

class UsbKitTest : public ::testing::Test {
 protected:
  // Adds a backend to the next start; the probe outlives it.
  std::shared_ptr<BackendProbe> addBackend(bool starts = true) {
    auto probe = std::make_shared<BackendProbe>();
    backends_.push_back(std::make_unique<ProbedBackend>(probe, starts));
    return probe;
  }

  // Handlers that log, and decline the units in `declined`.
  EventHandlers loggingHandlers(std::vector<UsbDevice*> declined = {}) {
    return {[this, declined](const DeviceRef& device) {
              log_.record(true, device);
              return std::find(declined.begin(), declined.end(), device.get()) == declined.end();
            },
            [this](const DeviceRef& device) { log_.record(false, device); }};
  }

  std::unique_ptr<UsbKit> start(EventHandlers handlers) {
    return UsbKit::start(std::move(handlers), std::move(backends_));
  }

  BackendList backends_;
  HandlerLog log_;
};

TEST_F(UsbKitTest, HandlersRunOneAtATimeInArrivalOrderOnTheKitsThread) {
  auto first = addBackend();
  auto second = addBackend();
  auto kit = start(loggingHandlers());
  ASSERT_NE(kit, nullptr);
  BackendEvents& a = first->reporter();
  BackendEvents& b = second->reporter();

  const DeviceRef d1 = makeDevice(), d2 = makeDevice(), d3 = makeDevice();
  // Reports from both backends, interleaved, come out in the order they went in.
  a.deviceArrived(d1);
  b.deviceArrived(d2);
  a.deviceLeft(d1);
  b.deviceArrived(d3);
  b.deviceLeft(d2);
  a.deviceArrived(d1);  // the same unit back again
  const std::vector<HandlerCall> expected{{true, d1.get()}, {true, d2.get()},  {false, d1.get()},
                                          {true, d3.get()}, {false, d2.get()}, {true, d1.get()}};
  EXPECT_EQ(log_.waitForCount(expected.size()), expected);
  EXPECT_FALSE(log_.overlapped());
  for (const auto& id : log_.threads()) {
    EXPECT_EQ(id, log_.threads().front()) << "every handler runs on the one notification thread";
    EXPECT_NE(id, std::this_thread::get_id()) << "a report never runs a handler in place";
  }
}

TEST_F(UsbKitTest, ReportsFromManyThreadsAreAllHandledOneAtATime) {
  auto probe = addBackend();
  auto kit = start(loggingHandlers());
  ASSERT_NE(kit, nullptr);
  BackendEvents& events = probe->reporter();

  constexpr int kThreads = 4;
  constexpr int kUnitsEach = 25;
  std::vector<std::thread> reporters;
  for (int t = 0; t < kThreads; ++t) {
    reporters.emplace_back([&events] {
      for (int i = 0; i < kUnitsEach; ++i) {
        const DeviceRef device = makeDevice();
        events.deviceArrived(device);
        events.deviceLeft(device);
      }
    });
  }
  for (auto& reporter : reporters) reporter.join();
  const auto calls = log_.waitForCount(2 * kThreads * kUnitsEach);
  ASSERT_EQ(calls.size(), 2u * kThreads * kUnitsEach);
  EXPECT_FALSE(log_.overlapped());
  // Each unit's detach follows its own attach.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].attach) continue;
    const auto attachAt = std::find(calls.begin(), calls.end(), HandlerCall{true, calls[i].device});
    EXPECT_LT(attachAt - calls.begin(), static_cast<std::ptrdiff_t>(i));
  }
}

TEST_F(UsbKitTest, OnlyUnitsTakenByTheAttachHandlerGetADetach) {
  auto probe = addBackend();
  const DeviceRef declined = makeDevice(), taken = makeDevice(), stranger = makeDevice(),
                  marker = makeDevice();
  auto kit = start(loggingHandlers({declined.get()}));
  ASSERT_NE(kit, nullptr);
  BackendEvents& events = probe->reporter();

  events.deviceArrived(declined);
  events.deviceArrived(taken);
  events.deviceArrived(taken);  // reported twice: still one attach
  events.deviceLeft(declined);
  events.deviceLeft(stranger);  // never arrived
  events.deviceLeft(taken);
  events.deviceLeft(taken);  // left twice: one detach
  events.deviceArrived(marker);
  const std::vector<HandlerCall> expected{
      {true, declined.get()}, {true, taken.get()}, {false, taken.get()}, {true, marker.get()}};
  EXPECT_EQ(log_.waitForCount(expected.size()), expected);
}

TEST_F(UsbKitTest, ReportsDoNotWaitForABusyHandler) {
  auto probe = addBackend();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  EventHandlers handlers = loggingHandlers();
  auto logAttach = handlers.attach;
  handlers.attach = [&, logAttach](const DeviceRef& device) {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();  // a handler busy with a unit, as during a slow exchange
    }
    return logAttach(device);
  };
  auto kit = start(handlers);
  ASSERT_NE(kit, nullptr);
  BackendEvents& events = probe->reporter();

  const DeviceRef d1 = makeDevice(), d2 = makeDevice();
  events.deviceArrived(d1);
  ASSERT_EQ(entered.get_future().wait_for(kSafetyDeadline), std::future_status::ready);
  auto reporting = std::async(std::launch::async, [&] {
    events.deviceArrived(d2);
    events.deviceLeft(d1);
  });
  EXPECT_EQ(reporting.wait_for(kSafetyDeadline), std::future_status::ready)
      << "a backend's report blocked on the busy handler";
  release.set_value();
  const std::vector<HandlerCall> expected{{true, d1.get()}, {true, d2.get()}, {false, d1.get()}};
  EXPECT_EQ(log_.waitForCount(expected.size()), expected);
}

TEST_F(UsbKitTest, NoHandlerRunsAfterTheKitIsDestroyed) {
  auto probe = addBackend();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> attachCalls{0};
  std::atomic<bool> kitGone{false};
  std::atomic<bool> calledAfterKitGone{false};
  EventHandlers handlers{[&](const DeviceRef&) {
                           if (kitGone) calledAfterKitGone = true;
                           if (attachCalls.fetch_add(1) == 0) {
                             entered.set_value();
                             released.wait();
                           }
                           return true;
                         },
                         [&](const DeviceRef&) {
                           if (kitGone) calledAfterKitGone = true;
                         }};
  auto kit = start(handlers);
  ASSERT_NE(kit, nullptr);
  BackendEvents& events = probe->reporter();

  std::vector<DeviceRef> units;
  for (int i = 0; i < 20; ++i) units.push_back(makeDevice());
  for (const auto& unit : units) events.deviceArrived(unit);
  ASSERT_EQ(entered.get_future().wait_for(kSafetyDeadline), std::future_status::ready);

  // The destructor waits for the handler in progress; the queued events are dropped.
  auto destroying = std::async(std::launch::async, [&] {
    kit.reset();
    kitGone = true;
  });
  ASSERT_TRUE(probe->waitForStop());
  release.set_value();
  ASSERT_EQ(destroying.wait_for(kSafetyDeadline), std::future_status::ready);
  EXPECT_EQ(attachCalls.load(), 1);
  EXPECT_FALSE(calledAfterKitGone.load());
  EXPECT_TRUE(probe->destroyed.load());
}

TEST_F(UsbKitTest, StartsWhenOneBackendStartsAndStopsItOnDestruction) {
  auto refusing = addBackend(false);
  auto starting = addBackend(true);
  auto kit = start(loggingHandlers());
  ASSERT_NE(kit, nullptr);
  EXPECT_TRUE(refusing->destroyed.load()) << "a backend that did not start is not kept";

  const DeviceRef unit = makeDevice();
  starting->reporter().deviceArrived(unit);
  EXPECT_EQ(log_.waitForCount(1), (std::vector<HandlerCall>{{true, unit.get()}}));

  kit.reset();
  EXPECT_TRUE(starting->stopped);
  EXPECT_TRUE(starting->destroyed.load());
}

TEST_F(UsbKitTest, ReturnsNullAndLeavesNothingRunningWhenNoBackendStarts) {
  struct Case {
    const char* name;
    std::vector<bool> backendsStart;
  };
  const Case cases[] = {{"no backend at all", {}}, {"every backend refuses", {false, false}}};
  // A sanitizer may start a helper thread of its own along with the process's first thread;
  // let that happen before counting.
  std::thread([] {}).join();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<BackendProbe>> probes;
    for (bool starts : c.backendsStart) probes.push_back(addBackend(starts));
    const int threadsBefore = threadsInProcess();
    EXPECT_EQ(start(loggingHandlers()), nullptr);
    EXPECT_EQ(threadsInProcess(), threadsBefore) << "the notification thread was left running";
    for (const auto& probe : probes) EXPECT_TRUE(probe->destroyed.load());
  }
}

}  // namespace
}  // namespace pelmor::usbkit::testing
