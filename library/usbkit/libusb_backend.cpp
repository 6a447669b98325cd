#include "libusb_backend.h"

#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "libusb_device.h"
#include "libusb_session.h"

namespace pelmor::usbkit {

namespace {

constexpr int kInterface = 0;

// Runs inside libusb, on its event-handling thread or on the thread that registers: it must not
// block, so it only queues.
int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                          void* userData) noexcept {
  auto& queue = *static_cast<HotplugQueue*>(userData);
  {
    std::lock_guard hold(queue.mutex);
    if (!queue.accepting) return 0;
    try {
      queue.events.push_back({event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, device});
    } catch (...) {
      return 0;  // out of memory: the event is lost, libusb goes on
    }
    libusb_ref_device(device);
  }
  queue.changed.notify_all();
  return 0;  // stay registered
}

// Where the unit is plugged in ("usb 1-2.4": bus, then the port path) and what its device
// descriptor says of it, read once the handle is open.
UnitDescription describe(libusb_device* usbDevice, libusb_device_handle* handle) {
  UnitDescription description;
  description.location = "usb " + std::to_string(libusb_get_bus_number(usbDevice));
  std::uint8_t ports[8] = {};
  const int depth = libusb_get_port_numbers(usbDevice, ports, sizeof ports);
  for (int i = 0; i < depth; ++i) {
    description.location += (i == 0 ? '-' : '.');
    description.location += std::to_string(ports[i]);
  }
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(usbDevice, &descriptor) == LIBUSB_SUCCESS) {
    description.bcdDevice = descriptor.bcdDevice;
    if (descriptor.iSerialNumber != 0) {
      unsigned char serial[128] = {};
      const int length = libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber,
                                                            serial, sizeof serial);
      if (length > 0) description.serial.assign(reinterpret_cast<char*>(serial), length);
    }
  }
  return description;
}

}  // namespace

// Touched by the owner thread (start, stop) and the device thread; libusb's events are handled
// by the session's own thread. openUnits belongs to the device thread while it runs, then to
// stop.
struct LibusbBackend::Running {
  Running(std::shared_ptr<LibusbSession> sessionIn, BackendEvents& eventsIn)
      : session(std::move(sessionIn)), events(eventsIn) {}

  void runDevices() {
    HotplugQueue& queue = session->hotplugQueue();
    for (;;) {
      HotplugEvent event{};
      {
        std::unique_lock hold(queue.mutex);
        queue.changed.wait(hold, [&] { return !queue.accepting || !queue.events.empty(); });
        if (!queue.accepting) return;
        event = queue.events.front();
        queue.events.pop_front();
      }
      if (event.arrived) {
        unitArrived(event.device);
      } else {
        unitLeft(event.device);
      }
      libusb_unref_device(event.device);
    }
  }

  void unitArrived(libusb_device* usbDevice) {
    // With enumeration at registration libusb may report a unit twice.
    if (openUnits.contains(usbDevice)) return;
    libusb_device_handle* handle = nullptr;
    if (libusb_open(usbDevice, &handle) != LIBUSB_SUCCESS) return;  // e.g. no permission
    // A kernel driver bound to the interface is detached on claim and bound again on release.
    // Where that is not supported the claim below fails if a driver holds the interface.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (libusb_claim_interface(handle, kInterface) != LIBUSB_SUCCESS) {
      libusb_close(handle);
      return;
    }
    auto device = std::make_shared<LibusbDevice>(session, handle, describe(usbDevice, handle));
    openUnits.emplace(libusb_ref_device(usbDevice), device);
    // The kit and the library own it from here: a unit they decline is closed and its
    // interface released as soon as they let go of it, not when it is unplugged.
    events.deviceArrived(std::move(device));
  }

  void unitLeft(libusb_device* usbDevice) {
    // libusb may report the departure of a unit whose arrival it never reported.
    const auto found = openUnits.find(usbDevice);
    if (found == openUnits.end()) return;
    const std::shared_ptr<LibusbDevice> device = found->second.lock();
    libusb_unref_device(found->first);
    openUnits.erase(found);
    if (!device) return;  // declined and closed already
    device->markGone();
    events.deviceLeft(device);
  }

  // Called once, by stop, after the device thread has been asked to end.
  void joinAndRelease() {
    if (deviceThread.joinable()) deviceThread.join();
    HotplugQueue& queue = session->hotplugQueue();
    {
      std::lock_guard hold(queue.mutex);
      for (const HotplugEvent& event : queue.events) libusb_unref_device(event.device);
      queue.events.clear();
    }
    for (auto& [usbDevice, unit] : openUnits) {
      if (const auto device = unit.lock()) device->markGone();
      libusb_unref_device(usbDevice);
    }
    openUnits.clear();
  }

  void requestStop() {
    if (hotplugRegistered) libusb_hotplug_deregister_callback(session->context(), hotplugHandle);
    HotplugQueue& queue = session->hotplugQueue();
    {
      std::lock_guard hold(queue.mutex);
      queue.accepting = false;
    }
    queue.changed.notify_all();
  }

  const std::shared_ptr<LibusbSession> session;
  BackendEvents& events;
  libusb_hotplug_callback_handle hotplugHandle{};
  bool hotplugRegistered = false;

  // The units this backend opened, keyed by libusb's device (on which it holds a reference)
  // until they leave. The entry stays while the unit is plugged in, so that a second report of
  // it is ignored, but the device object lives only as long as the kit and the library hold it.
  std::unordered_map<libusb_device*, std::weak_ptr<LibusbDevice>> openUnits;

  std::thread deviceThread;
};

LibusbBackend::LibusbBackend() = default;

LibusbBackend::~LibusbBackend() {
  stop();
}

bool LibusbBackend::start(BackendEvents& events) {
  if (running_) return false;
  std::shared_ptr<LibusbSession> session = LibusbSession::open();
  if (!session) return false;
  auto running = std::make_unique<Running>(std::move(session), events);

  // With enumeration the callback runs right here for every unit already plugged in; those
  // events wait in the queue until the device thread starts.
  const int registered = libusb_hotplug_register_callback(
      running->session->context(),
      LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
      LIBUSB_HOTPLUG_ENUMERATE, kVendorId, kProductId, LIBUSB_HOTPLUG_MATCH_ANY, onHotplug,
      &running->session->hotplugQueue(), &running->hotplugHandle);
  if (registered != LIBUSB_SUCCESS) {
    running->requestStop();
    running->joinAndRelease();
    return false;
  }
  running->hotplugRegistered = true;

  try {
    running->deviceThread = std::thread([r = running.get()] { r->runDevices(); });
  } catch (const std::system_error&) {
    running->requestStop();
    running->joinAndRelease();
    return false;
  }
  running_ = std::move(running);
  return true;
}

void LibusbBackend::stop() {
  if (!running_) return;
  running_->requestStop();
  running_->joinAndRelease();
  // libusb itself goes once the last device handed out lets go of the session as well.
  running_.reset();
}

}  // namespace pelmor::usbkit
