#include "libusb_session.h"

namespace pelmor::usbkit {

std::shared_ptr<LibusbSession> LibusbSession::open() {
  libusb_context* context = nullptr;
  // Fails where there is no USB file system, as in a container without a USB bus.
  if (libusb_init(&context) != LIBUSB_SUCCESS) return nullptr;
  // The library reports failures by result codes alone. LIBUSB_DEBUG in the environment still
  // takes precedence, for diagnosis.
  libusb_set_option(context, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
  if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
    libusb_exit(context);
    return nullptr;
  }
  return std::shared_ptr<LibusbSession>(new LibusbSession(context));
}

LibusbSession::~LibusbSession() {
  {
    // Events left behind by a backend that never drained them still hold device references,
    // which libusb_exit would report as leaked.
    std::lock_guard hold(hotplugQueue_.mutex);
    hotplugQueue_.accepting = false;
    for (const HotplugEvent& event : hotplugQueue_.events) libusb_unref_device(event.device);
    hotplugQueue_.events.clear();
  }
  libusb_exit(context_);
}

}  // namespace pelmor::usbkit
