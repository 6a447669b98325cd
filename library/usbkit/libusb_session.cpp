#include "libusb_session.h"

#include <chrono>
#include <system_error>

namespace pelmor::usbkit {

namespace {
// How long one round of event handling may block; the destructor interrupts it sooner.
constexpr timeval kEventRound{1, 0};
// Pause after event handling failed, so that a persistent error does not spin.
constexpr std::chrono::milliseconds kEventErrorPause{100};
}  // namespace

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
  std::shared_ptr<LibusbSession> session(new LibusbSession(context));
  try {
    session->eventThread_ = std::thread([raw = session.get()] { raw->runEvents(); });
  } catch (const std::system_error&) {
    return nullptr;  // the destructor ends libusb
  }
  return session;
}

void LibusbSession::runEvents() {
  while (!stopping_.load(std::memory_order_acquire)) {
    timeval round = kEventRound;
    const int result = libusb_handle_events_timeout_completed(context_, &round, nullptr);
    if (result != LIBUSB_SUCCESS && result != LIBUSB_ERROR_INTERRUPTED &&
        result != LIBUSB_ERROR_TIMEOUT) {
      std::this_thread::sleep_for(kEventErrorPause);
    }
  }
}

LibusbSession::~LibusbSession() {
  // Every device holds the session, so no transfer is in flight any more.
  stopping_.store(true, std::memory_order_release);
  libusb_interrupt_event_handler(context_);
  if (eventThread_.joinable()) eventThread_.join();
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
