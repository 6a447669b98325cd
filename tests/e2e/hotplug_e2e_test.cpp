// Units coming and going through a real pelmor-sim: plugging, unplugging, the simulator's end,
// and a simulator that starts after the library.
#include <future>

#include "sim_library_fixture.h"

namespace pelmor::testing {
namespace {

using Hotplug = SimLibrary;

TEST_F(Hotplug, UnitsPresentAtLoadRegisterUnderTheirIds) {
  startWith({"--unit", "0", "--unit", "5"}, 2);
  EXPECT_EQ(PELMOR_Chk(0), kSuccess);
  EXPECT_EQ(PELMOR_Chk(5), kSuccess);
  EXPECT_EQ(PELMOR_Chk(1), kNoDevice);
}

TEST_F(Hotplug, UnplugAndReplugKeepTheSlotsSettings) {
  startWith({"--unit", "5"}, 1);
  ASSERT_EQ(PELMOR_Trigger_Set(5, 6, 1000, 0, 10), kSuccess);
  for (int cycle = 0; cycle < 3; ++cycle) {
    sim_->control("unplug 5");
    waitForRegistrations(1);
    EXPECT_EQ(PELMOR_Chk(5), kNoDevice);
    std::uint8_t levels = 0;
    EXPECT_EQ(PELMOR_DIO_In(5, &levels), kNoDevice);
    sim_->control("plug 5");
    waitForRegistrations(1);
    EXPECT_EQ(PELMOR_Chk(5), kSuccess);
  }
  // The trigger settings made before the unplugging still hold: a recording starts with them
  // and fires where "at or above 1000" says.
  ASSERT_EQ(PELMOR_Ad_Start(5, PELMOR_CH1, 0, 100000), kSuccess);
  const auto drained = drainChecked(5, 100, [](std::int64_t i, std::int16_t ch1, std::int16_t) {
    return ch1 == counterCh1(990 + i) ? "" : "got " + std::to_string(ch1);
  });
  EXPECT_GE(drained, 100);
}

TEST_F(Hotplug, TwoUnitsWithOneIdAndUnitsOutsideTheTable) {
  startWith({"--unit", "7"}, 1);
  const std::string second = sim_->control("add 7");
  waitForRegistrations(1);
  sim_->control("add 16");
  waitForRegistrations(1);
  EXPECT_EQ(PELMOR_Chk(7), kSuccess);
  sim_->control("unplug u1");  // the older unit with ID 7
  waitForRegistrations(1);
  EXPECT_EQ(PELMOR_Chk(7), kSuccess) << "the newer unit still answers under 7";
  sim_->control("unplug " + second.substr(0, second.find_first_of(" \n")));
  waitForRegistrations(1);
  EXPECT_EQ(PELMOR_Chk(7), kNoDevice);
}

TEST_F(Hotplug, SimulatorEndingDetachesAllItsUnits) {
  startWith({"--unit", "0", "--unit", "5"}, 2);
  sim_->terminate();
  waitForRegistrations(2);
  EXPECT_EQ(PELMOR_Chk(0), kNoDevice);
  EXPECT_EQ(PELMOR_Chk(5), kNoDevice);
}

TEST_F(Hotplug, SimulatorStartedAfterLoadBringsItsUnits) {
  const std::string bus = uniqueBusName();
  loadOn(bus, 0);
  EXPECT_EQ(PELMOR_Chk(3), kNoDevice);
  sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--unit", "3"}, bus);
  ASSERT_TRUE(sim_->ready());
  waitForRegistrations(1);
  EXPECT_EQ(PELMOR_Chk(3), kSuccess);
}

// Waits, as a client does, until PELMOR_Chk(id) answers `expected`; false after `limit`.
bool chkBecomes(std::int16_t id, std::int16_t expected, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (PELMOR_Chk(id) != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a client's polling pace
  }
  return true;
}

TEST_F(Hotplug, AUnitSilentAtItsIdentificationHoldsUpNoOtherUnitNorTheUnload) {
  // Well short of the 30 s that the silent unit's identification waits.
  constexpr auto kPrompt = std::chrono::seconds(15);
  sim_ = std::make_unique<SimProcess>(
      std::vector<std::string>{"--unit", "2", "--unit", "0", "--unit", "1"});
  ASSERT_TRUE(sim_->ready());
  sim_->control("fault 2 no-reply on Z");  // the first unit the library hears of
  loadOn(sim_->busName(), 0);
  EXPECT_TRUE(chkBecomes(0, kSuccess, kPrompt));
  EXPECT_TRUE(chkBecomes(1, kSuccess, kPrompt));
  sim_->control("unplug 1");
  EXPECT_TRUE(chkBecomes(1, kNoDevice, kPrompt)) << "the departure waited for the silent unit";
  EXPECT_EQ(PELMOR_Chk(2), kNoDevice);

  auto unloading = std::async(std::launch::async, [] { PELMOR_Unload(); });
  EXPECT_EQ(unloading.wait_for(kPrompt), std::future_status::ready)
      << "the unload waited for the silent unit's identification";
}

TEST_F(Hotplug, UnloadWithUnitsAttachedAndALoadAfterIt) {
  startWith({"--unit", "2"}, 1);
  PELMOR_Unload();
  EXPECT_EQ(PELMOR_Chk(2), kNotLoaded);
  loadOn(sim_->busName(), 1);
  EXPECT_EQ(PELMOR_Chk(2), kSuccess);
}

}  // namespace
}  // namespace pelmor::testing
