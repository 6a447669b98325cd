// What the recording worker asks its unit, poll by poll, and how it ends.
#include "capture_worker.h"

#include <gtest/gtest.h>

#include "library_fixture.h"
#include "scripted_units.h"

namespace pelmor::testing {
namespace {

constexpr std::int16_t kId = 3;

class Worker : public LoadedLibrary {
 protected:
  // Records with a trigger that fires at the first sample ("at or above code 0") until the
  // unit reports the end, and waits for the worker to end by itself. Gives what the worker sent.
  std::vector<std::string> recordUntilTheEnd(const std::shared_ptr<ScriptedDevice>& unit,
                                             ChannelMode mode) {
    loadWith({unit});
    EXPECT_EQ(PELMOR_Trigger_Set(kId, 6, 0, 0, 0), kSuccess);
    const std::size_t before = unit->commandsWritten().size();
    EXPECT_EQ(PELMOR_Ad_Start(kId, mode, 0, 100000), kSuccess);
    slot(kId).thread.join();
    const auto all = unit->commandsWritten();
    return {all.begin() + std::ptrdiff_t(before) + 2, all.end()};  // after E and B
  }

  std::int32_t unread() {
    std::uint8_t state = 0;
    std::int32_t count = 0;
    EXPECT_EQ(PELMOR_Get_Status(kId, &state, &count), kSuccess);
    EXPECT_EQ(state, PELMOR_STATE_ENDED);
    return count;
  }
};

TEST_F(Worker, FetchesWholePairsOnlyAndLeavesAnOddWordForTheNextPoll) {
  PollScript script(kId, {{0, 7}, {0, 1}, {0, 0}, {0, 2}});
  const auto sent = recordUntilTheEnd(script.unit, kBothChannels);
  EXPECT_EQ(sent, (std::vector<std::string>{"C", "D000c", "C", "C", "C", "D0004", "C"}));
  EXPECT_EQ(unread(), 4) << "pairs stored";
}

TEST_F(Worker, EndsWithoutReadingTheWordsOfAPollThatReportsTheEnd) {
  PollScript script(kId, {{0, 4}, {2, 5}});
  const auto sent = recordUntilTheEnd(script.unit, kChannel1Only);
  EXPECT_EQ(sent, (std::vector<std::string>{"C", "D0008", "C"}));
  EXPECT_EQ(unread(), 4);
}

TEST_F(Worker, NeverAsksForMoreThanItsReadBufferHolds) {
  // 20,000 words reported: 16,500 fit; the rest comes with the next poll.
  PollScript script(kId, {{0, 20000}, {0, 3500}});
  const auto sent = recordUntilTheEnd(script.unit, kBothChannels);
  EXPECT_EQ(sent, (std::vector<std::string>{"C", "D80e8", "C", "D1b58", "C"}));
  EXPECT_EQ(unread(), 10000);
}

TEST_F(Worker, TwoChannelWordsOutOfOrderEndTheRecordingAndTheReplyLeftWaitingIsCleared) {
  // The D reply read is not the unit's answer to that D (a CH2 word first); its real answer
  // still waits in the IN pipe and must not be taken for the stop's.
  std::shared_ptr<ScriptedDevice> unit;
  unit = std::make_shared<ScriptedDevice>([&](const std::string& text) -> std::optional<Bytes> {
    if (text == "Z") return Bytes{kId};
    if (text == "C") return Bytes{0, 0, 4};
    if (text == "D0008") {
      // Ahead of the unit's answer in the IN pipe: a leftover, out of CH1/CH2 order.
      unit->queueStrayReply(Bytes{0x88, 0x00, 0x08, 0x00, 0x88, 0x00, 0x08, 0x00});
      return Bytes{0x08, 0x00, 0x88, 0x00, 0x08, 0x00, 0x88, 0x00};
    }
    return Bytes{std::uint8_t(text[0])};
  });
  const auto sent = recordUntilTheEnd(unit, kBothChannels);
  EXPECT_EQ(sent, (std::vector<std::string>{"C", "D0008"}));
  EXPECT_EQ(unread(), 0);
  EXPECT_EQ(slot(kId).buffer->GetEnd().cause, EndCause::OrderError);
  EXPECT_EQ(PELMOR_Ad_Stop(kId), kSuccess) << "the stop reads its own answer";
}

TEST_F(Worker, AFailedPollEndsTheRecordingKeepingWhatWasStored) {
  // Two polls of six words each, then the unit falls silent.
  std::atomic<int> polls{0};
  auto unit =
      std::make_shared<ScriptedDevice>([&](const std::string& text) -> std::optional<Bytes> {
        if (text == "Z") return Bytes{kId};
        if (text == "C") {
          if (++polls > 2) return std::nullopt;
          return Bytes{0, 0, 6};
        }
        if (text == "D000c") return Bytes(12, 0x01);
        return Bytes{0};
      });
  const auto sent = recordUntilTheEnd(unit, kChannel1Only);
  EXPECT_EQ(sent, (std::vector<std::string>{"C", "D000c", "C", "D000c", "C"}));
  EXPECT_EQ(unread(), 12);
}

TEST(PollInterval, FollowsTheSamplePeriodWithinItsLimits) {
  const struct {
    std::int32_t period;
    int ms;
  } cases[] = {{0, 10},          {50000, 10},      {10999999, 10},   {11000000, 11},
               {250000000, 250}, {499999999, 499}, {500000000, 500}, {1000000000, 500}};
  for (const auto& c : cases) {
    EXPECT_EQ(PollIntervalFor(c.period), std::chrono::milliseconds(c.ms)) << c.period;
  }
}

}  // namespace
}  // namespace pelmor::testing
