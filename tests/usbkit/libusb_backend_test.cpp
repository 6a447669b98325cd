#include "libusb_backend.h"

#include <gtest/gtest.h>

#include "recording_events.h"
#include "usb_kit.h"

namespace pelmor::usbkit::testing {
namespace {

// This machine has no units and maybe no USB bus at all. Whatever libusb says, start and stop
// return, and a backend that did not start reports nothing.
TEST(LibusbBackendTest, StartAndStopReturnWhateverLibusbSays) {
  LibusbBackend backend;
  RecordingEvents events;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const bool started = backend.start(events);
    if (started) {
      EXPECT_FALSE(backend.start(events)) << "a running backend starts a second time";
    }
    backend.stop();
    backend.stop();
    if (!started) {
      EXPECT_TRUE(events.events().empty());
    }
  }
}

TEST(LibusbBackendTest, DestroyedWithoutStopOrWithoutStart) {
  RecordingEvents events;
  {
    LibusbBackend running;
    running.start(events);
  }
  { LibusbBackend idle; }
}

TEST(LibusbBackendTest, KitWithOnlyLibusbStartsAndEndsCleanly) {
  BackendList backends;
  backends.push_back(std::make_unique<LibusbBackend>());
  auto kit = UsbKit::start({[](const DeviceRef&) { return true; }, [](const DeviceRef&) {}},
                           std::move(backends));
  kit.reset();
}

}  // namespace
}  // namespace pelmor::usbkit::testing
