// One entry of the device table: the registration of the unit that reports this device ID, its
// command lock, its recording worker and its capture buffer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capture_buffer.h"
#include "run_flag.h"
#include "sample_timeline.h"
#include "usb_device.h"

namespace pelmor {

struct DeviceSlot {
  // Non-zero while a unit is registered under this ID. Read by the exports without a lock.
  std::atomic<std::int32_t> present{0};

  // The registered unit's handle; it keeps its last value after a detach. Use currentDevice()
  // and setDevice(): attach may replace it while a client or worker reads it.
  usbkit::DeviceRef currentDevice() const {
    std::lock_guard guard(deviceGuard);
    return device;
  }
  void setDevice(usbkit::DeviceRef handle) {
    std::lock_guard guard(deviceGuard);
    device = std::move(handle);
  }

  // Other units present that report this ID too and were registered before the one addressed
  // now: each stays here until it is unplugged. Guarded by LibraryState::tableLock.
  std::vector<std::weak_ptr<usbkit::UsbDevice>> shadowed;
  bool hasShadowed() const {
    for (const auto& other : shadowed) {
      if (!other.expired()) return true;
    }
    return false;
  }

  // Held by Cmd_Exchange for one command and its reply, so that exchanges with one unit never
  // interleave. Exists from PELMOR_Load to PELMOR_Unload.
  std::unique_ptr<std::mutex> lock;
  // Guarded by *lock: an exchange failed since the last one that cleared the IN pipe, so a late
  // reply may still be on its way there.
  bool replyMayLinger = false;

  // Held for the whole of PELMOR_Trigger_Set, PELMOR_Ad_Start and PELMOR_Ad_Stop on this unit,
  // so that client threads calling them at once take turns: the busy check and the start it
  // guards are one step, and `thread` has one owner at a time. Never held by the worker, nor
  // by any other unit's calls.
  std::mutex lifecycle;

  // The recording worker; joinable from the start of a recording until it has been waited for.
  // Guarded by `lifecycle` (PELMOR_Unload takes it too).
  std::thread thread;
  // 1 while the worker is to go on polling; clearing it wakes a worker asleep between polls.
  RunFlag run;
  // The unit's capture state and rings; exists from PELMOR_Load to PELMOR_Unload.
  std::unique_ptr<CaptureBuffer> buffer;
  // When the latest recording's samples were taken, from its polls (the worker observes, any
  // client thread asks), and CLOCK_REALTIME − CLOCK_MONOTONIC at its start with the half-width
  // of that reading: written by the starting call before the worker runs.
  SampleTimeline timeline;
  std::atomic<std::int64_t> realtimeOffsetNs{0};
  std::atomic<std::int64_t> realtimeOffsetBoundNs{0};

  // Starts `body` as the worker with the run flag set. The caller holds `lifecycle`, and no
  // worker is joinable. Throws std::system_error when no thread can be had.
  template <typename Body>
  void startWorker(Body body) {
    {
      std::lock_guard guard(wakeGuard);
      run.store(1);
      workerActive = true;
    }
    try {
      thread = std::thread([this, body = std::move(body)] {
        body();
        std::lock_guard guard(wakeGuard);
        workerActive = false;
        wake.notify_all();
      });
    } catch (...) {
      std::lock_guard guard(wakeGuard);
      workerActive = false;
      throw;
    }
  }

  // Clears the run flag, which wakes the worker if it sleeps between polls.
  void requestStop() { run.store(0); }

  // After requestStop(): waits up to `grace` for the worker to end by itself, then ends the
  // transfers it may be waiting on (a unit that no longer answers would keep it for a whole
  // transfer time-out), again every little while until it has ended, and joins it. The caller
  // holds `lifecycle`.
  // True when the worker ended within `grace` (or there was none): the unit answers.
  bool endWorker(std::chrono::milliseconds grace) {
    if (!thread.joinable()) return true;
    constexpr std::chrono::milliseconds kCancelAgainAfter{100};
    std::chrono::milliseconds wait = grace;
    bool answering = true;
    std::unique_lock guard(wakeGuard);
    while (!wake.wait_for(guard, wait, [this] { return !workerActive; })) {
      answering = false;
      guard.unlock();
      if (const usbkit::DeviceRef unit = currentDevice()) unit->cancelTransfers();
      guard.lock();
      wait = kCancelAgainAfter;
    }
    guard.unlock();
    thread.join();
    return answering;
  }

  // The worker's pause between polls; returns early once the run flag is cleared. Polls fall
  // on a grid of the interval on the steady clock, the same grid for every unit: the workers of
  // all units recording then wake together on one timer expiry instead of each on its own, and
  // a poll that took long does not push the later ones back.
  void sleepBetweenPolls(std::chrono::milliseconds interval) {
    using Clock = std::chrono::steady_clock;
    const Clock::duration now = Clock::now().time_since_epoch();
    run.sleepUntil(Clock::time_point{now - now % interval + interval});
  }

 private:
  mutable std::mutex deviceGuard;
  usbkit::DeviceRef device;  // guarded by deviceGuard
  std::mutex wakeGuard;      // pairs the worker's end with the waits on it
  std::condition_variable wake;
  bool workerActive = false;  // guarded by wakeGuard: the worker's body has not returned yet
};

}  // namespace pelmor
