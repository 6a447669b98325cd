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

#include "capture_buffer.h"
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

  // Held by Cmd_Exchange for one command and its reply, so that exchanges with one unit never
  // interleave. Exists from PELMOR_Load to PELMOR_Unload.
  std::unique_ptr<std::mutex> lock;

  // The recording worker; joinable from the start of a recording until it has been waited for.
  std::thread thread;
  // 1 while the worker is to go on polling. Clear it with stopWorker() so that a worker
  // asleep between polls wakes at once.
  std::atomic<std::uint8_t> run{0};
  // The unit's capture state and rings; exists from PELMOR_Load to PELMOR_Unload.
  std::unique_ptr<CaptureBuffer> buffer;

  // Clears the run flag and waits for the worker, if there is one, to end.
  void stopWorker() {
    {
      std::lock_guard guard(wakeGuard);
      run.store(0);
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }

  // The worker's pause between polls; returns early once the run flag is cleared.
  void sleepBetweenPolls(std::chrono::milliseconds interval) {
    std::unique_lock lock(wakeGuard);
    wake.wait_for(lock, interval, [this] { return run.load() == 0; });
  }

 private:
  mutable std::mutex deviceGuard;
  usbkit::DeviceRef device;  // guarded by deviceGuard
  std::mutex wakeGuard;      // pairs the run flag's clearing with the worker's sleep
  std::condition_variable wake;
};

}  // namespace pelmor
