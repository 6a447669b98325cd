/*
 * Checks what the exported calls answer around loading, unloading, plugging and unplugging, with
 * scripted units on a fake USB backend. PELMOR_Chk is the main probe, since its answer tells a
 * library that is not loaded, an ID out of range, an empty slot and an occupied slot apart. Where
 * that is not enough, the tests look into the slot table itself. A slot's buffer exists from load
 * to unload, while the unit in the slot may come and go in between.
 */
#include <gtest/gtest.h>

#include "library_fixture.h"

namespace pelmor::testing {
namespace {

using Lifecycle = LoadedLibrary;

TEST_F(Lifecycle, NotLoadedAnswers2BeforeLoadAndAfterUnload) {
  EXPECT_EQ(PELMOR_Chk(0), kNotLoaded);
  EXPECT_EQ(PELMOR_Chk(-1), kNotLoaded) << "the load check comes before the ID check";
  loadWith();
  EXPECT_EQ(PELMOR_Chk(0), kNoDevice);
  PELMOR_Unload();
  EXPECT_EQ(PELMOR_Chk(0), kNotLoaded);
  PELMOR_Unload();  // a second unload returns at once
  EXPECT_EQ(PELMOR_Chk(0), kNotLoaded);
}

TEST_F(Lifecycle, IdOutside0To15Answers8) {
  loadWith();
  // The two ends of the 16-bit range and the nearest neighbours of the valid range 0 to 15.
  for (std::int16_t id :
       {std::int16_t(-32768), std::int16_t(-1), std::int16_t(16), std::int16_t(32767)}) {
    EXPECT_EQ(PELMOR_Chk(id), kParameterError) << id;
  }
  EXPECT_EQ(PELMOR_Chk(15), kNoDevice);
}

TEST_F(Lifecycle, UnitPresentBeforeLoadIsRegisteredUnderItsReportedId) {
  auto unit = ScriptedDevice::withId(5);
  loadWith({unit});
  EXPECT_EQ(PELMOR_Chk(5), kSuccess);
  EXPECT_EQ(PELMOR_Chk(0), kNoDevice);
  EXPECT_GE(unit->pipeResets(), 1) << "the IN pipe is reset before the unit is asked";
  // One Z is all that was sent, so neither the registration nor the two PELMOR_Chk calls above put
  // anything else to the unit.
  EXPECT_EQ(unit->commandsWritten(), std::vector<std::string>{"Z"});
}

TEST_F(Lifecycle, UnplugAndReplugKeepTheSlotAndItsBuffer) {
  loadWith();
  // Taken before any unit is plugged: the buffer belongs to the slot, not to the unit.
  const CaptureBuffer* buffer = slot(3).buffer.get();
  auto first = ScriptedDevice::withId(3);
  plug(first);
  EXPECT_EQ(PELMOR_Chk(3), kSuccess);
  unplug(first);
  EXPECT_EQ(PELMOR_Chk(3), kNoDevice);
  auto again = ScriptedDevice::withId(3);
  plug(again);
  EXPECT_EQ(PELMOR_Chk(3), kSuccess);
  EXPECT_EQ(slot(3).buffer.get(), buffer);
  EXPECT_EQ(slot(3).currentDevice(), again);
}

TEST_F(Lifecycle, TwoUnitsReportingOneIdAddressTheOneRegisteredLast) {
  loadWith();
  auto older = ScriptedDevice::withId(7);
  auto newer = ScriptedDevice::withId(7);
  plug(older);
  plug(newer);
  EXPECT_EQ(slot(7).currentDevice(), newer);
  unplug(older);
  EXPECT_EQ(PELMOR_Chk(7), kSuccess) << "the older unit's handle matches no slot any more";
  unplug(newer);
  EXPECT_EQ(PELMOR_Chk(7), kNoDevice);
}

TEST_F(Lifecycle, UnitsThatCannotBeIdentifiedOrReportABadIdAreDeclined) {
  loadWith();
  auto silent = std::make_shared<ScriptedDevice>(
      [](const std::string&) -> std::optional<std::vector<std::uint8_t>> { return std::nullopt; });
  // Both bytes would be valid IDs, so only the length of the reply can get this unit declined.
  auto twoBytes = std::make_shared<ScriptedDevice>(
      [](const std::string&) -> std::optional<std::vector<std::uint8_t>> {
        return std::vector<std::uint8_t>{1, 1};
      });
  auto id16 = ScriptedDevice::withId(16);
  auto id255 = ScriptedDevice::withId(255);
  for (const auto& unit : {std::static_pointer_cast<usbkit::UsbDevice>(silent),
                           std::static_pointer_cast<usbkit::UsbDevice>(twoBytes),
                           std::static_pointer_cast<usbkit::UsbDevice>(id16),
                           std::static_pointer_cast<usbkit::UsbDevice>(id255)}) {
    plug(unit);
  }
  for (int id = 0; id < kDeviceCount; ++id) EXPECT_EQ(PELMOR_Chk(std::int16_t(id)), kNoDevice);
}

TEST_F(Lifecycle, SecondLoadChangesNothing) {
  auto unit = ScriptedDevice::withId(2);
  loadWith({unit});
  const CaptureBuffer* buffer = slot(2).buffer.get();
  FakeBackend* backend = backend_;
  PELMOR_Load();
  EXPECT_EQ(backend_, backend) << "no second registration";
  EXPECT_EQ(slot(2).buffer.get(), buffer);
  EXPECT_EQ(PELMOR_Chk(2), kSuccess);
}

TEST_F(Lifecycle, UnloadWithUnitsAttachedReleasesThemAndLoadStartsAfresh) {
  // A weak pointer, and the inner scope drops the test's own reference, so after the unload only
  // the library could still keep the unit alive.
  std::weak_ptr<ScriptedDevice> watched;
  {
    auto unit = ScriptedDevice::withId(9);
    watched = unit;
    loadWith({unit});
  }
  ASSERT_EQ(PELMOR_Chk(9), kSuccess);
  PELMOR_Unload();
  EXPECT_TRUE(watched.expired()) << "the library holds no unit after unloading";
  EXPECT_EQ(slot(9).buffer, nullptr);

  loadWith();
  EXPECT_EQ(PELMOR_Chk(9), kNoDevice);
  EXPECT_NE(slot(9).buffer, nullptr);
}

TEST(LifecycleWithoutBackend, FailedLoadLeavesTheLibraryNotLoaded) {
  // This backend refuses to start, so the load has to give back whatever it had set up for the
  // slots.
  setBackendFactoryForTesting([] {
    usbkit::BackendList list;
    list.push_back(std::make_unique<FakeBackend>(/*starts=*/false));
    return list;
  });
  PELMOR_Load();
  EXPECT_EQ(PELMOR_Chk(0), kNotLoaded);
  for (const DeviceSlot& s : library().table) {
    EXPECT_EQ(s.buffer, nullptr);
    EXPECT_EQ(s.lock, nullptr);
  }
  PELMOR_Unload();
  EXPECT_EQ(PELMOR_Chk(0), kNotLoaded);
  // Takes the failing factory out again, so that it does not reach later tests.
  setBackendFactoryForTesting(nullptr);
}

}  // namespace
}  // namespace pelmor::testing
