// A loaded library whose only backend is a FakeBackend that the test drives.
#pragma once

#include <gtest/gtest.h>

#include "backend_factory.h"
#include "device_table.h"
#include "fake_usb.h"
#include "pelmordrv.h"
#include "registration_watch.h"
#include "result_code.h"

namespace pelmor::testing {

// A unit's state by PELMOR_Get_Status, which must succeed; `count` gets its unread pairs.
inline std::uint8_t stateOf(std::int16_t id, std::int32_t* count = nullptr) {
  std::uint8_t state = 0;
  std::int32_t unread = 0;
  EXPECT_EQ(PELMOR_Get_Status(id, &state, &unread), kSuccess);
  if (count) *count = unread;
  return state;
}

class LoadedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    setBackendFactoryForTesting([this] {
      auto backend = std::make_unique<FakeBackend>();
      for (const auto& device : presentAtLoad_) backend->addPresent(device);
      backend_ = backend.get();
      usbkit::BackendList list;
      list.push_back(std::move(backend));
      return list;
    });
  }

  void TearDown() override {
    PELMOR_Unload();
    setBackendFactoryForTesting(nullptr);
  }

  // Loads with `present` already plugged in and waits until each has been handled.
  void loadWith(std::vector<usbkit::DeviceRef> present = {}) {
    presentAtLoad_ = std::move(present);
    const int arriving = static_cast<int>(presentAtLoad_.size());
    PELMOR_Load();
    presentAtLoad_.clear();  // the backend has them now; the test must not keep them alive
    ASSERT_TRUE(watcher_.waitForHandled(handled_ += arriving));
  }

  void plug(const usbkit::DeviceRef& device) {
    backend_->plug(device);
    ASSERT_TRUE(watcher_.waitForHandled(++handled_));
  }

  void unplug(const usbkit::DeviceRef& device) {
    backend_->unplug(device);
    ASSERT_TRUE(watcher_.waitForHandled(++handled_));
  }

  // Waits for `more` attach or detach handlers to finish, for events the test caused itself
  // through backend_; false when they did not within the watcher's deadline.
  bool waitForHandlers(int more) { return watcher_.waitForHandled(handled_ += more); }

  DeviceSlot& slot(int id) { return library().table[static_cast<std::size_t>(id)]; }

  FakeBackend* backend_ = nullptr;

 private:
  std::vector<usbkit::DeviceRef> presentAtLoad_;
  RegistrationWatch watcher_;
  int handled_ = 0;
};

}  // namespace pelmor::testing
