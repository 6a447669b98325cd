// A start that the library refuses changes nothing: nothing goes to the unit, and the previous
// recording's unread samples stay readable, also when the start fails for want of memory or
// because the unit does not answer its start command.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture_buffer.h"
#include "capture_buffer_access.h"
#include "command_transport.h"
#include "gated_unit.h"
#include "library_fixture.h"

namespace pelmor {

namespace testing {
namespace {

// Periods are in nanoseconds.
constexpr std::int32_t kOneMs = 1000000;

class RefusedStart : public LoadedLibrary {
 protected:
  // Records on unit 0 until it holds some samples and stops; answers the unread count.
  std::int32_t recordAndStop() {
    loadWith({unit});
    EXPECT_EQ(PELMOR_Trigger_Set(0, 0, 0, 0, 0), kSuccess);
    EXPECT_EQ(PELMOR_Ad_Start(0, PELMOR_CH1, 0, kOneMs), kSuccess);
    EXPECT_EQ(PELMOR_SoftTrigger(0), kSuccess);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::int32_t unread = 0;
    // The comma operator refreshes `unread` before each comparison. At the deadline the loop just
    // ends, and the check for 40 samples below reports the failure.
    while (stateOf(0, &unread), unread < 40 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a client's drain pace
    }
    EXPECT_EQ(PELMOR_Ad_Stop(0), kSuccess);
    // Counted again after the stop, because samples may have come in since the last look in the
    // loop; from here on the number must not change.
    EXPECT_EQ(stateOf(0, &unread), PELMOR_STATE_ENDED);
    EXPECT_GE(unread, 40);
    return unread;
  }

  // Drains everything and checks it is `unread` samples counting up.
  void expectAllDrainable(std::int32_t unread) {
    std::vector<std::int16_t> ch1(PELMOR_RING_SIZE), ch2(PELMOR_RING_SIZE);
    // Goes in as the room in both arrays and comes back as the number of samples delivered.
    // Draining uses the samples up, so the tests compare the unread count first.
    std::int32_t count = PELMOR_RING_SIZE;
    ASSERT_EQ(PELMOR_Get_Data(0, ch1.data(), ch2.data(), &count), kSuccess);
    EXPECT_EQ(count, unread);
    for (std::int32_t i = 1; i < count; ++i) {
      // The unit's codes have 12 bits, so 4095 is followed by 0: (4095 + 1) & 0x0FFF is 0. Only
      // the steps are checked, not the value of the first sample.
      ASSERT_EQ(ch1[i], (ch1[i - 1] + 1) & 0x0FFF) << "sample " << i;
    }
  }

  std::shared_ptr<GatedUnit> unit = std::make_shared<GatedUnit>(0);
};

TEST_F(RefusedStart, SendsNothingAndLeavesThePreviousRecordingDrainable) {
  const std::int32_t unread = recordAndStop();
  // A signal trigger on CH2, which the first case does not record.
  ASSERT_EQ(PELMOR_Trigger_Set(0, 6, 3000, 0, 0), kSuccess);
  struct Case {
    const char* what;
    std::function<std::int16_t()> start;
  };
  const Case cases[] = {
      {"trigger channel not recorded", [] { return PELMOR_Ad_Start(0, PELMOR_CH1, 1, kOneMs); }},
      {"external clock, mode 3", [] { return PELMOR_Ad_Start(0, 3, 1, 0); }},
      {"external clock, mode 255", [] { return PELMOR_Ad_Start(0, 255, 1, 0); }},
      {"trigger channel 2", [] { return PELMOR_Ad_Start(0, PELMOR_CH1_CH2, 2, kOneMs); }},
      {"period too short", [] { return PELMOR_Ad_Start(0, PELMOR_CH1, 0, 49999); }},
  };
  // Taken after the stop and after PELMOR_Trigger_Set, so that whatever these sent does not count
  // against the refused starts.
  const std::vector<std::string> sentBefore = unit->commands();
  // The cases share one recording, so damage done by one of them also shows in those after it.
  for (const Case& c : cases) {
    EXPECT_EQ(c.start(), kParameterError) << c.what;
    EXPECT_EQ(unit->commands(), sentBefore) << c.what << ": something was sent";
    std::int32_t count = 0;
    EXPECT_EQ(stateOf(0, &count), PELMOR_STATE_ENDED) << c.what;
    EXPECT_EQ(count, unread) << c.what;
  }
  expectAllDrainable(unread);
}

TEST_F(RefusedStart, AStartCommandTheUnitDoesNotAnswerKeepsThePreviousSamples) {
  const std::int32_t unread = recordAndStop();
  // The silent unit holds its reply to B back, so the read fails when this shortened time-out
  // ends, and the start returns kUsbError.
  setTransferTimeoutMsForTesting(200);
  unit->muteFrom('B');
  EXPECT_EQ(PELMOR_Ad_Start(0, PELMOR_CH1, 0, kOneMs), kUsbError);
  setTransferTimeoutMsForTesting(usbkit::kTransferTimeoutMs);
  unit->answerAgain();
  std::int32_t count = 0;
  EXPECT_EQ(stateOf(0, &count), PELMOR_STATE_ENDED);
  EXPECT_EQ(count, unread);
  expectAllDrainable(unread);
}

// Stands in for an allocation that fails.
std::uint16_t* noRing(std::size_t) {
  return nullptr;
}

TEST_F(RefusedStart, RingsThatCannotBeHadRefuseTheStartBeforeAnythingIsSent) {
  const std::int32_t unread = recordAndStop();
  const std::vector<std::string> sentBefore = unit->commands();
  const auto previous = CaptureBufferTestAccess::exchangeAllocator(&noRing);
  EXPECT_EQ(PELMOR_Ad_Start(0, PELMOR_CH1, 0, kOneMs), kInternalError);
  // Put back at once, as the start at the end of this test needs real rings.
  CaptureBufferTestAccess::exchangeAllocator(previous);
  EXPECT_EQ(unit->commands(), sentBefore) << "the unit heard of a start that could not be";
  std::int32_t count = 0;
  EXPECT_EQ(stateOf(0, &count), PELMOR_STATE_ENDED);
  EXPECT_EQ(count, unread);
  expectAllDrainable(unread);
  // The same arguments as in the refused start now succeed, so the refusal came from the missing
  // memory alone and left nothing behind that blocks the slot.
  EXPECT_EQ(PELMOR_Ad_Start(0, PELMOR_CH1, 0, kOneMs), kSuccess) << "a new start is refused";
  EXPECT_EQ(PELMOR_Ad_Stop(0), kSuccess);
}

}  // namespace
}  // namespace testing
}  // namespace pelmor
