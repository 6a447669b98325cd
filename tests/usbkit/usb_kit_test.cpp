/*
 * Drives a UsbKit through fake backends and checks which attach and detach handlers run, in what
 * order and on which threads. A test adds backends to the fixture, starts the kit with them, then
 * reports arrivals and departures through the BackendEvents reference the probe caught in start().
 * The handlers write to a mutex-guarded log, and the test thread waits on it with a deadline,
 * because reports are handled on other threads. Where a test needs a fixed interleaving, a promise
 * holds a handler at a known point.
 */
#include "usb_kit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "recording_events.h"

namespace pelmor::usbkit::testing {
namespace {

// Serves only as an identity: the tests compare its address, and a transfer moves no data.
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

  // Valid only after start() has succeeded, since events is null until then. The lock covers
  // reading the pointer, not the calls made through the returned reference.
  BackendEvents& reporter() {
    std::lock_guard hold(mutex);
    return *events;
  }
  bool waitForStop() {
    std::unique_lock hold(mutex);
    // Gives the predicate's value, so false means the deadline passed without a stop.
    return changed.wait_for(hold, kSafetyDeadline, [&] { return stopped; });
  }
};

class ProbedBackend : public UsbBackend {
 public:
  ProbedBackend(std::shared_ptr<BackendProbe> probe, bool starts)
      : probe_(std::move(probe)), starts_(starts) {}
  // The flag is atomic because tests read it without taking the probe's mutex.
  ~ProbedBackend() override { probe_->destroyed = true; }

  bool start(BackendEvents& events) override {
    // A refusing backend leaves before it touches the probe, whose events pointer then stays null.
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
  // Shared with the test, so the destructor can still write to the probe and the test can read it
  // afterwards.
  std::shared_ptr<BackendProbe> probe_;
  bool starts_;
};

// The defaulted comparison supplies both the equality used on whole vectors of calls and the
// ordering std::set needs. The device is a bare address to compare, never to dereference.
struct HandlerCall {
  bool attach;
  UsbDevice* device;
  auto operator<=>(const HandlerCall&) const = default;
};

// Records every handler call and where it ran. mutex_ guards calls_ and threads_.
class HandlerLog {
 public:
  void record(bool attach, const DeviceRef& device) {
    {
      std::lock_guard hold(mutex_);
      // Stores the raw pointer, not the reference, so the log never prolongs a unit's life; the
      // test on when units are let go depends on that.
      calls_.push_back({attach, device.get()});
      threads_.push_back(std::this_thread::get_id());
    }
    changed_.notify_all();
  }

  std::vector<HandlerCall> waitForCount(std::size_t count) {
    std::unique_lock hold(mutex_);
    // On a timeout the shorter list is returned as it is, so callers check the size before they
    // look at the contents. The list may also hold more than count calls.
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

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HandlerCall> calls_;
  std::vector<std::thread::id> threads_;
};

int threadsInProcess() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // Matches only at the start of the line; substr(8) drops the eight characters of the label,
    // and stoi skips the blanks before the number.
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

DeviceRef makeDevice() {
  return std::make_shared<InertDevice>();
}

// A device that says when its last reference has gone.
class WatchedDevice : public InertDevice {
 public:
  explicit WatchedDevice(std::promise<void>& gone) : gone_(gone) {}
  // Runs on whichever thread drops the last reference. The promise is held by reference and must
  // outlive the device, so tests declare it before the kit.
  ~WatchedDevice() override { gone_.set_value(); }

 private:
  std::promise<void>& gone_;
};

// The handlers capture the fixture's address, so log_ must outlive the kit; it does, because each
// test holds its kit in a local variable.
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
              // Logged before the decision, so a declined unit still shows one attach call.
              log_.record(true, device);
              return std::find(declined.begin(), declined.end(), device.get()) == declined.end();
            },
            [this](const DeviceRef& device) { log_.record(false, device); }};
  }

  std::unique_ptr<UsbKit> start(EventHandlers handlers) {
    // Hands over the backends gathered so far, so every addBackend() belongs before this call.
    return UsbKit::start(std::move(handlers), std::move(backends_));
  }

  BackendList backends_;
  HandlerLog log_;
};

// The calls that concern one unit, in the order they ran.
std::vector<bool> callsFor(const std::vector<HandlerCall>& calls, const DeviceRef& device) {
  std::vector<bool> attaches;
  for (const HandlerCall& call : calls) {
    // True stands for attach and false for detach: a unit that came, left and came back gives
    // {true, false, true}.
    if (call.device == device.get()) attaches.push_back(call.attach);
  }
  return attaches;
}

TEST_F(UsbKitTest, EachUnitsHandlersRunInItsOwnOrderAndNeverOnTheReportingThread) {
  auto first = addBackend();
  auto second = addBackend();
  auto kit = start(loggingHandlers());
  ASSERT_NE(kit, nullptr);
  BackendEvents& a = first->reporter();
  BackendEvents& b = second->reporter();

  const DeviceRef d1 = makeDevice(), d2 = makeDevice(), d3 = makeDevice();
  // Reports from both backends, interleaved; d1 leaves and comes back at once, perhaps while
  // its first identification still runs.
  a.deviceArrived(d1);
  b.deviceArrived(d2);
  a.deviceLeft(d1);
  b.deviceArrived(d3);
  b.deviceLeft(d2);
  a.deviceArrived(d1);
  // Six calls are due: three for d1, two for d2 and one for d3. Only the order within a unit is
  // checked, as calls for different units may interleave.
  const auto calls = log_.waitForCount(6);
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(callsFor(calls, d1), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(callsFor(calls, d2), (std::vector<bool>{true, false}));
  EXPECT_EQ(callsFor(calls, d3), (std::vector<bool>{true}));
  for (const auto& id : log_.threads()) {
    EXPECT_NE(id, std::this_thread::get_id()) << "a report never runs a handler in place";
  }
  // d1 is registered at the end: its departure now gets a detach.
  a.deviceLeft(d1);
  EXPECT_EQ(callsFor(log_.waitForCount(7), d1), (std::vector<bool>{true, false, true, false}));
}

TEST_F(UsbKitTest, ReportsFromManyThreadsAreAllHandledEachDetachAfterItsAttach) {
  auto probe = addBackend();
  auto kit = start(loggingHandlers());
  ASSERT_NE(kit, nullptr);
  BackendEvents& events = probe->reporter();

  constexpr int kThreads = 4;
  constexpr int kUnitsEach = 25;
  // Holding every unit to the end keeps addresses from being reused, so a pointer in the log
  // stands for exactly one unit.
  std::vector<DeviceRef> units;
  for (int i = 0; i < kThreads * kUnitsEach; ++i) units.push_back(makeDevice());
  std::vector<std::thread> reporters;
  for (int t = 0; t < kThreads; ++t) {
    reporters.emplace_back([&events, &units, t] {
      for (int i = 0; i < kUnitsEach; ++i) {
        // Each thread has its own slice: with 25 units each, thread 3 reports units 75 to 99.
        const DeviceRef& device = units[static_cast<std::size_t>(t * kUnitsEach + i)];
        events.deviceArrived(device);
        events.deviceLeft(device);
      }
    });
  }
  for (auto& reporter : reporters) reporter.join();
  const auto calls = log_.waitForCount(2 * kThreads * kUnitsEach);
  ASSERT_EQ(calls.size(), 2u * kThreads * kUnitsEach);
  for (const DeviceRef& unit : units) {
    EXPECT_EQ(callsFor(calls, unit), (std::vector<bool>{true, false}));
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
  // Reported last, so a surplus call for an earlier unit that ran before this attach would show in
  // the four calls compared below.
  events.deviceArrived(marker);
  const auto calls = log_.waitForCount(4);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(callsFor(calls, declined), std::vector<bool>{true});
  EXPECT_EQ(callsFor(calls, taken), (std::vector<bool>{true, false}));
  EXPECT_EQ(callsFor(calls, stranger), std::vector<bool>{});
  EXPECT_EQ(callsFor(calls, marker), std::vector<bool>{true});
}

TEST_F(UsbKitTest, AUnitSlowToIdentifyHoldsUpNoOtherUnitNorAnyDeparture) {
  auto probe = addBackend();
  const DeviceRef slow = makeDevice(), early = makeDevice(), late = makeDevice();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  EventHandlers handlers = loggingHandlers();
  // Copied before the member is replaced; the new handler needs the old one to log and decide.
  auto logAttach = handlers.attach;
  handlers.attach = [&, logAttach](const DeviceRef& device) {
    if (device == slow) {
      entered.set_value();
      released.wait();  // a unit that takes long to answer its identification
    }
    return logAttach(device);
  };
  auto kit = start(handlers);
  ASSERT_NE(kit, nullptr);
  BackendEvents& events = probe->reporter();

  events.deviceArrived(early);
  // The early unit must be attached before the slow one blocks, so that its later departure is
  // owed a detach.
  ASSERT_EQ(log_.waitForCount(1).size(), 1u);
  events.deviceArrived(slow);
  ASSERT_EQ(entered.get_future().wait_for(kSafetyDeadline), std::future_status::ready);
  // While `slow` is being identified: another arrival, a departure, and `slow` itself leaving.
  events.deviceArrived(late);
  events.deviceLeft(early);
  events.deviceLeft(slow);
  const std::vector<HandlerCall> meanwhile{
      {true, early.get()}, {true, late.get()}, {false, early.get()}};
  const auto before = log_.waitForCount(3);
  // Compared as sets because the attach of late and the detach of early have no fixed order. The
  // slow unit is absent, since it is logged only after its wait ends.
  EXPECT_EQ(std::set(before.begin(), before.end()), std::set(meanwhile.begin(), meanwhile.end()))
      << "held up by the identification in progress";
  release.set_value();
  // Taken once its identification ends, and let go at once, since it has left.
  const auto after = log_.waitForCount(5);
  EXPECT_EQ(callsFor(after, slow), (std::vector<bool>{true, false}));
}

TEST_F(UsbKitTest, TheKitLetsGoOfADeclinedUnitAtOnceAndKeepsATakenOneUntilItLeaves) {
  auto probe = addBackend();
  std::promise<void> declinedGone, takenGone;
  DeviceRef declined = std::make_shared<WatchedDevice>(declinedGone);
  DeviceRef taken = std::make_shared<WatchedDevice>(takenGone);
  auto kit = start(loggingHandlers({declined.get()}));
  ASSERT_NE(kit, nullptr);
  BackendEvents& events = probe->reporter();

  // The backend hands the units over and keeps none, as the real backends do.
  events.deviceArrived(std::move(declined));
  events.deviceArrived(std::move(taken));
  EXPECT_EQ(declinedGone.get_future().wait_for(kSafetyDeadline), std::future_status::ready)
      << "a declined unit is still held";
  // A future can be fetched from a promise only once, so it is kept in a variable.
  auto takenFuture = takenGone.get_future();
  ASSERT_EQ(log_.waitForCount(2).size(), 2u);
  // A wait of zero only polls: timeout means the destructor has not run, although the attach
  // handler has already been logged.
  EXPECT_EQ(takenFuture.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "a taken unit is held while it is plugged in";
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
                           // fetch_add returns the old value, so only the first attach blocks. A
                           // second set_value() on the promise would throw.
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

  // The destructor waits for the identifications in progress; none starts after it.
  auto destroying = std::async(std::launch::async, [&] {
    kit.reset();
    kitGone = true;
  });
  // Releasing only after the backend was told to stop makes sure the destructor is under way while
  // a handler is still running.
  ASSERT_TRUE(probe->waitForStop());
  release.set_value();
  ASSERT_EQ(destroying.wait_for(kSafetyDeadline), std::future_status::ready);
  // Only the first attach is certain; how many of the other 19 units got theirs before the
  // teardown depends on timing.
  EXPECT_GE(attachCalls.load(), 1);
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
    // Counted afresh for each case, so the comparison covers only what this start leaves behind.
    const int threadsBefore = threadsInProcess();
    EXPECT_EQ(start(loggingHandlers()), nullptr);
    EXPECT_EQ(threadsInProcess(), threadsBefore) << "the notification thread was left running";
    for (const auto& probe : probes) EXPECT_TRUE(probe->destroyed.load());
  }
}

}  // namespace
}  // namespace pelmor::usbkit::testing
