// PELMOR_Sim_Bus_Status: how the simulator bus answered the library, as a client asks it.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "sim_library_fixture.h"
#include "simbus_socket.h"

namespace pelmor::testing {
namespace {

using Clock = std::chrono::steady_clock;

class SimBusStatusTest : public SimLibrary {
 protected:
  PELMOR_SimBusStatus status() {
    PELMOR_SimBusStatus s{};
    s.size = sizeof s;
    EXPECT_EQ(PELMOR_Sim_Bus_Status(&s), kSuccess);
    return s;
  }
  // The session thread reaches a standing a moment after the load: polled up to a deadline.
  PELMOR_SimBusStatus waitForStanding(std::int32_t standing) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    PELMOR_SimBusStatus s = status();
    while (s.standing != standing && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      s = status();
    }
    return s;
  }
};

TEST_F(SimBusStatusTest, AnswersTwoWhenNotLoadedAndEightForAMissingOrShortStruct) {
  PELMOR_SimBusStatus s{};
  s.size = sizeof s;
  EXPECT_EQ(PELMOR_Sim_Bus_Status(&s), kNotLoaded);
  loadOn(uniqueBusName(), 0);
  EXPECT_EQ(PELMOR_Sim_Bus_Status(nullptr), kParameterError);
  s.size = sizeof s - 1;
  EXPECT_EQ(PELMOR_Sim_Bus_Status(&s), kParameterError);
}

TEST_F(SimBusStatusTest, NoSimulatorIsNotFound) {
  loadOn(uniqueBusName(), 0);
  const PELMOR_SimBusStatus s = waitForStanding(PELMOR_SIM_BUS_NOT_FOUND);
  EXPECT_EQ(s.standing, PELMOR_SIM_BUS_NOT_FOUND);
  EXPECT_STREQ(s.reason, "");
}

TEST_F(SimBusStatusTest, ASimulatorThatServesIsConnected) {
  startWith({"--unit", "3"}, 1);
  const PELMOR_SimBusStatus s = waitForStanding(PELMOR_SIM_BUS_CONNECTED);
  EXPECT_EQ(s.standing, PELMOR_SIM_BUS_CONNECTED);
  EXPECT_STREQ(s.reason, "");
}

TEST_F(SimBusStatusTest, ASimulatorThatRefusesIsRefusedWithItsReasonUntilItServes) {
  sim_ =
      std::make_unique<SimProcess>(std::vector<std::string>{"--unit", "3", "--max-clients", "1"});
  ASSERT_TRUE(sim_->ready());
  int held = simbus::connectToSimulator(sim_->busName());
  ASSERT_GE(held, 0);
  loadOn(sim_->busName(), 0);
  const PELMOR_SimBusStatus refused = waitForStanding(PELMOR_SIM_BUS_REFUSED);
  EXPECT_EQ(refused.standing, PELMOR_SIM_BUS_REFUSED);
  EXPECT_NE(std::strstr(refused.reason, "too many clients"), nullptr) << refused.reason;
  EXPECT_EQ(PELMOR_Chk(3), kNoDevice);

  // The place comes free: the library's next look is served and the unit registers.
  close(held);
  waitForRegistrations(1);
  EXPECT_EQ(PELMOR_Chk(3), kSuccess);
  EXPECT_EQ(waitForStanding(PELMOR_SIM_BUS_CONNECTED).standing, PELMOR_SIM_BUS_CONNECTED);
}

// One client at a time: the library's bus connection takes the place, so the simulator refuses
// each unit's own socket for its transfers. The unit registers and records all the same, over
// the shared connection, from the first exchange on.
TEST_F(SimBusStatusTest, AUnitWhoseOwnSocketIsRefusedRecordsOverTheSharedConnection) {
  startWith({"--unit", "4", "--max-clients", "1"}, 1);
  ASSERT_EQ(PELMOR_Chk(4), kSuccess);
  ASSERT_EQ(PELMOR_Trigger_Set(4, PELMOR_TRIGGER_SOFT, 0, 0, 0), kSuccess);
  ASSERT_EQ(PELMOR_Ad_Start(4, PELMOR_CH1_CH2, 0, 100000), kSuccess);
  ASSERT_EQ(PELMOR_SoftTrigger(4), kSuccess);
  const auto drained = drainChecked(4, 2000, countersFromTheFirstPair());
  EXPECT_GE(drained, 2000);
  EXPECT_EQ(status().standing, PELMOR_SIM_BUS_CONNECTED);
}

}  // namespace
}  // namespace pelmor::testing
