// Registration while a unit is slow to identify itself, and units the library declines.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "gated_unit.h"
#include "library_fixture.h"
#include "scripted_units.h"

namespace pelmor::testing {
namespace {

constexpr auto kHangLimit = std::chrono::seconds(20);

using Registration = LoadedLibrary;

TEST_F(Registration, AUnitSilentAtItsIdentificationHoldsUpNoOtherRegistration) {
  loadWith();
  auto silent = std::make_shared<GatedUnit>(3);
  silent->muteFrom('Z');
  backend_->plug(silent);
  ASSERT_TRUE(silent->waitUntilAReadWaits(kHangLimit));

  // While unit 3 keeps its identification waiting, two units register and one leaves.
  const auto first = quietUnit(1), second = quietUnit(2);
  plug(first);
  plug(second);
  EXPECT_EQ(PELMOR_Chk(1), kSuccess);
  EXPECT_EQ(PELMOR_Chk(2), kSuccess);
  unplug(second);
  EXPECT_EQ(PELMOR_Chk(2), kNoDevice);
  EXPECT_EQ(PELMOR_Chk(3), kNoDevice) << "not registered before it answered";

  silent->answerAgain();
  ASSERT_TRUE(waitForHandlers(1));
  EXPECT_EQ(PELMOR_Chk(3), kSuccess);
}

TEST_F(Registration, OfTwoUnitsUnderOneIdTheNewerIsAddressedWhicheverIdentifiesFirst) {
  loadWith();
  // The older unit is slow to answer Z: the newer one is registered before it.
  auto older = std::make_shared<GatedUnit>(3);
  older->muteFrom('Z');
  backend_->plug(older);
  ASSERT_TRUE(older->waitUntilAReadWaits(kHangLimit));
  const auto newer = quietUnit(3);
  plug(newer);
  EXPECT_EQ(slot(3).currentDevice(), newer);

  older->answerAgain();
  ASSERT_TRUE(waitForHandlers(1));
  EXPECT_EQ(slot(3).currentDevice(), newer) << "the older unit took the ID from the newer";
  EXPECT_TRUE(slot(3).hasShadowed()) << "the older unit is still there under the same ID";
}

TEST_F(Registration, AUnitUnpluggedDuringItsIdentificationEndsUnregistered) {
  loadWith();
  auto silent = std::make_shared<GatedUnit>(4);
  silent->muteFrom('Z');
  backend_->plug(silent);
  ASSERT_TRUE(silent->waitUntilAReadWaits(kHangLimit));
  backend_->unplug(silent);
  silent->answerAgain();
  // It answers after all and is registered, then unregistered again for its departure.
  ASSERT_TRUE(waitForHandlers(2));
  EXPECT_EQ(PELMOR_Chk(4), kNoDevice);
}

// A unit that says when the library and the USB layer have let go of it.
class WatchedUnit : public ScriptedDevice {
 public:
  WatchedUnit(std::uint8_t id, std::promise<void>& released)
      : ScriptedDevice([id](const std::string&) { return std::vector<std::uint8_t>{id}; }),
        released_(released) {}
  ~WatchedUnit() override { released_.set_value(); }

 private:
  std::promise<void>& released_;
};

TEST_F(Registration, AUnitReportingAnIdAbove15IsDeclinedAndLetGoAtOnce) {
  loadWith();
  std::promise<void> released;
  std::future<void> gone = released.get_future();
  auto unit = std::make_shared<WatchedUnit>(16, released);
  backend_->plug(std::exchange(unit, nullptr));
  EXPECT_EQ(gone.wait_for(kHangLimit), std::future_status::ready) << "the declined unit is held";
  for (std::int16_t id = 0; id < 16; ++id) EXPECT_EQ(PELMOR_Chk(id), kNoDevice);
}

}  // namespace
}  // namespace pelmor::testing
