// The argument checks of every export, in the order they are made, and what each export sends.
#include <gtest/gtest.h>

#include <functional>

#include "library_fixture.h"
#include "scripted_units.h"

namespace pelmor::testing {
namespace {

// Both IDs are within the valid range, so kAbsent brings out kNoDevice, whereas -1 and 16 bring
// out kParameterError.
constexpr std::int16_t kPresent = 1;
constexpr std::int16_t kAbsent = 2;

// One row of a check table: a call, the result it must give, and a label printed when it does not.
struct Check {
  const char* what;
  std::function<std::int16_t()> call;
  std::int16_t expected;
};

// Fixture with the library loaded and one quiet unit at kPresent. The test keeps its own pointer
// to that unit, so it can compare the results of the exports with the commands that really went
// out.
class Exports : public LoadedLibrary {
 protected:
  void SetUp() override {
    LoadedLibrary::SetUp();
    unit_ = quietUnit(kPresent);
    loadWith({unit_});
  }

  // Runs the rows in order on the same unit, so a row that succeeds may leave its settings for the
  // next. A refusal must come before any traffic, hence the command count must not move. Rows
  // expecting kSuccess or kUsbError are exempt, since those calls may have talked to the unit.
  void runTable(const std::vector<Check>& checks) {
    for (const Check& check : checks) {
      const std::size_t sentBefore = unit_->commandsWritten().size();
      EXPECT_EQ(check.call(), check.expected) << check.what;
      if (check.expected != kSuccess && check.expected != kUsbError) {
        EXPECT_EQ(unit_->commandsWritten().size(), sentBefore) << check.what << ": sent nothing";
      }
    }
  }

  // Needs at least one command already written, as back() on an empty list is undefined. It suits
  // idle units only: while a recording runs, the worker's polls add commands of their own.
  std::string lastCommand() { return unit_->commandsWritten().back(); }

  // Starts a soft-triggered recording that runs until stopped.
  void startRecording() {
    // A failed ASSERT here leaves only this helper, and the calling test carries on.
    ASSERT_EQ(PELMOR_Trigger_Set(kPresent, 0, 0, 0, 0), kSuccess);
    ASSERT_EQ(PELMOR_Ad_Start(kPresent, 0, 0, 100000), kSuccess);
  }

  std::shared_ptr<ScriptedDevice> unit_;
};

// Most calls also carry a bad ID or other bad arguments, such as ID -1 with channel 9, and must
// still answer kNotLoaded: the load check comes before the argument checks. Plain TEST is used so
// that no fixture loads the library.
TEST(ExportsNotLoaded, EveryExportWithAnIdAnswers2) {
  std::uint16_t code = 0;
  std::uint8_t byte = 0, modes[2] = {};
  std::int32_t count = 0;
  std::int16_t a[1], b[1];
  const std::vector<Check> checks = {
      {"Chk", [] { return PELMOR_Chk(-1); }, kNotLoaded},
      {"Ad_Single", [&] { return PELMOR_Ad_Single(-1, 9, &code); }, kNotLoaded},
      {"DIO_Dir", [] { return PELMOR_DIO_Dir(-1, 9, 9); }, kNotLoaded},
      {"DIO_Out", [] { return PELMOR_DIO_Out(-1, 9, 9); }, kNotLoaded},
      {"DIO_In", [&] { return PELMOR_DIO_In(-1, &byte); }, kNotLoaded},
      {"DIO_Status", [&] { return PELMOR_DIO_Status(-1, modes); }, kNotLoaded},
      {"ExtTimer_Set", [] { return PELMOR_ExtTimer_Set(99, 5); }, kNotLoaded},
      {"Trigger_Set", [] { return PELMOR_Trigger_Set(-1, 4, -1, -1, -1); }, kNotLoaded},
      {"Ad_Start", [] { return PELMOR_Ad_Start(-1, 9, 9, -1); }, kNotLoaded},
      {"Ad_Stop", [] { return PELMOR_Ad_Stop(-1); }, kNotLoaded},
      {"Get_Status", [&] { return PELMOR_Get_Status(-1, &byte, &count); }, kNotLoaded},
      {"Get_Data", [&] { return PELMOR_Get_Data(-1, a, b, &count); }, kNotLoaded},
      {"SoftTrigger", [] { return PELMOR_SoftTrigger(-1); }, kNotLoaded},
  };
  for (const Check& check : checks) EXPECT_EQ(check.call(), check.expected) << check.what;
}

TEST(ExportsNotLoaded, ClockPeriodsNeedNoLoad) {
  EXPECT_EQ(PELMOR_IntClk(1000000), 1000000.0);
  EXPECT_EQ(PELMOR_IntClk(49999), 0.0);
  // The result is a multiple of 125 ns: 1063 lies just above 1062.5, the midpoint between 1000 and
  // 1125, and so gives 1125. A period out of range gives 0.
  EXPECT_EQ(PELMOR_ExtTimer(1063), 1125.0);
  EXPECT_EQ(PELMOR_ExtTimer(999), 0.0);
}

TEST_F(Exports, AdSingleChecks) {
  // A start value no row should change; it is compared once the refusals are done.
  std::uint16_t code = 77;
  // The row with two errors fixes the order: an absent unit with channel 5 answers kNoDevice, so
  // the unit is looked up before the channel is checked.
  runTable({
      {"ID -1", [&] { return PELMOR_Ad_Single(-1, 0, &code); }, kParameterError},
      {"ID 16", [&] { return PELMOR_Ad_Single(16, 0, &code); }, kParameterError},
      {"null output", [&] { return PELMOR_Ad_Single(kPresent, 0, nullptr); }, kParameterError},
      {"absent unit, bad channel", [&] { return PELMOR_Ad_Single(kAbsent, 5, &code); }, kNoDevice},
      {"channel 2 while idle", [&] { return PELMOR_Ad_Single(kPresent, 2, &code); },
       kParameterError},
  });
  EXPECT_EQ(code, 77) << "no output written on failure";

  // Channel 2 was a parameter error while idle but is kBusy now, which places the busy check ahead
  // of the channel check.
  startRecording();
  runTable(
      {{"channel 0 while recording", [&] { return PELMOR_Ad_Single(kPresent, 0, &code); }, kBusy},
       {"channel 2 while recording", [&] { return PELMOR_Ad_Single(kPresent, 2, &code); }, kBusy}});
  ASSERT_EQ(PELMOR_Ad_Stop(kPresent), kSuccess);
  ASSERT_EQ(PELMOR_Ad_Single(kPresent, 1, &code), kSuccess) << "converts again once Ended";
  EXPECT_EQ(lastCommand(), "A1");
  EXPECT_EQ(code, 2048);
}

// The reply is read high byte first and only the low 12 bits are kept: 0x18 0x00 is 0x1800, and
// 0x1800 & 0x0FFF is 0x0800, or 2048.
TEST_F(Exports, AdSingleMasksTheTopFourBits) {
  const struct {
    Bytes reply;
    std::uint16_t code;
  } cases[] = {{{0x0F, 0xFF}, 4095}, {{0x18, 0x00}, 2048}, {{0xF8, 0x00}, 2048}, {{0xF0, 0x00}, 0}};
  for (const auto& c : cases) {
    plug(quietUnit(4, c.reply));
    // Starts at 1 so that the case expecting 0 proves the output was written.
    std::uint16_t code = 1;
    ASSERT_EQ(PELMOR_Ad_Single(4, 0, &code), kSuccess);
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(Exports, DigitalLineChecksAndCommands) {
  std::uint8_t levels = 99;
  std::uint8_t modes[2] = {9, 9};
  runTable({
      {"Dir line 2 on an absent unit", [] { return PELMOR_DIO_Dir(kAbsent, 2, 0); },
       kParameterError},
      {"Dir direction 2", [] { return PELMOR_DIO_Dir(kPresent, 0, 2); }, kParameterError},
      {"Dir absent", [] { return PELMOR_DIO_Dir(kAbsent, 1, 1); }, kNoDevice},
      {"Out line 2 on an absent unit", [] { return PELMOR_DIO_Out(kAbsent, 2, 0); },
       kParameterError},
      {"Out level 255", [] { return PELMOR_DIO_Out(kPresent, 1, 255); }, kParameterError},
      {"Out absent", [] { return PELMOR_DIO_Out(kAbsent, 0, 0); }, kNoDevice},
      {"In absent", [&] { return PELMOR_DIO_In(kAbsent, &levels); }, kNoDevice},
      {"In null", [&] { return PELMOR_DIO_In(kPresent, nullptr); }, kParameterError},
      {"Status absent", [&] { return PELMOR_DIO_Status(kAbsent, modes); }, kNoDevice},
      {"Status null", [&] { return PELMOR_DIO_Status(kPresent, nullptr); }, kParameterError},
  });
  ASSERT_EQ(PELMOR_DIO_Dir(kPresent, 1, 1), kSuccess);
  EXPECT_EQ(lastCommand(), "G11");
  ASSERT_EQ(PELMOR_DIO_Out(kPresent, 0, 0), kSuccess);
  EXPECT_EQ(lastCommand(), "H00");
  ASSERT_EQ(PELMOR_DIO_In(kPresent, &levels), kSuccess);
  EXPECT_EQ(levels, 2) << "reply byte 0xFE: D1 high, D0 low, upper bits dropped";
  ASSERT_EQ(PELMOR_DIO_Status(kPresent, modes), kSuccess);
  EXPECT_EQ(modes[0], 1);
  EXPECT_EQ(modes[1], 3);
}

TEST_F(Exports, ClockOutputChecksAndCommands) {
  // Here the unit comes first again: a period of 5 is out of range, yet on an absent unit the
  // answer is kNoDevice. The accepted range runs from 1000 to 500,000,000 ns, and both ends are
  // sent below.
  runTable({
      {"bad request, absent unit", [] { return PELMOR_ExtTimer_Set(kAbsent, 5); }, kNoDevice},
      {"bad request", [] { return PELMOR_ExtTimer_Set(kPresent, 999); }, kParameterError},
      {"too long", [] { return PELMOR_ExtTimer_Set(kPresent, 500000001); }, kParameterError},
      {"ID 16", [] { return PELMOR_ExtTimer_Set(16, 1000000); }, kParameterError},
  });
  // After F comes a digit that selects the step, then the number of steps less one in hex. With
  // digit 0 the step is 125 ns: 1,000,000 / 125 = 8000, sent as 7999 = 1f3f. From 8,000,000 ns
  // digit 1 is used with steps of 500 ns: 16,000 steps, sent as 3e7f. One nanosecond less still
  // fits digit 0, rounded to 64,000 steps, f9ff.
  const struct {
    std::int32_t period;
    const char* text;
  } cases[] = {{1000000, "F01f3f"},
               {1000, "F00007"},
               {7999999, "F0f9ff"},
               {8000000, "F13e7f"},
               {500000000, "F3f423"}};
  for (const auto& c : cases) {
    ASSERT_EQ(PELMOR_ExtTimer_Set(kPresent, c.period), kSuccess) << c.period;
    EXPECT_EQ(lastCommand(), c.text);
  }
}

TEST_F(Exports, TriggerSetChecks) {
  // Rows sit on both sides of each limit. Type 4 needs a level no lower than the hysteresis, and
  // type 5 needs level plus hysteresis within 4095: 4054 + 41 = 4095 passes, 4055 + 41 = 4096 does
  // not. Hysteresis 42 is refused even with level 2048, so 41 is a limit of its own. Types 0 and
  // 200 skip the level and hysteresis checks, but type 0 still has its pre-trigger checked, from 0
  // to 1,048,576.
  runTable({
      {"absent", [] { return PELMOR_Trigger_Set(kAbsent, 0, 0, 0, 0); }, kNoDevice},
      {"type 4 level below hysteresis", [] { return PELMOR_Trigger_Set(kPresent, 4, 40, 41, 0); },
       kParameterError},
      {"type 4 level = hysteresis", [] { return PELMOR_Trigger_Set(kPresent, 4, 41, 41, 0); },
       kSuccess},
      {"type 4 hysteresis 42", [] { return PELMOR_Trigger_Set(kPresent, 4, 2048, 42, 0); },
       kParameterError},
      {"type 5 level 4054", [] { return PELMOR_Trigger_Set(kPresent, 5, 4054, 41, 0); }, kSuccess},
      {"type 5 level 4055", [] { return PELMOR_Trigger_Set(kPresent, 5, 4055, 41, 0); },
       kParameterError},
      {"type 5 negative hysteresis", [] { return PELMOR_Trigger_Set(kPresent, 5, 100, -1, 0); },
       kParameterError},
      {"type 6 level -1", [] { return PELMOR_Trigger_Set(kPresent, 6, -1, 0, 0); },
       kParameterError},
      {"type 7 level 4096", [] { return PELMOR_Trigger_Set(kPresent, 7, 4096, 0, 0); },
       kParameterError},
      {"type 8 level 2048", [] { return PELMOR_Trigger_Set(kPresent, 8, 2048, 0, 0); }, kSuccess},
      {"type 9 level 2049", [] { return PELMOR_Trigger_Set(kPresent, 9, 2049, 0, 0); },
       kParameterError},
      {"type 0 ignores level and hysteresis",
       [] { return PELMOR_Trigger_Set(kPresent, 0, -5, 9999, 0); }, kSuccess},
      {"type 200 passes", [] { return PELMOR_Trigger_Set(kPresent, 200, -5, -5, 0); }, kSuccess},
      {"pre-trigger 1,048,576", [] { return PELMOR_Trigger_Set(kPresent, 0, 0, 0, 1048576); },
       kSuccess},
      {"pre-trigger 1,048,577", [] { return PELMOR_Trigger_Set(kPresent, 0, 0, 0, 1048577); },
       kParameterError},
      {"pre-trigger -1", [] { return PELMOR_Trigger_Set(kPresent, 0, 0, 0, -1); }, kParameterError},
  });
  startRecording();
  // The same arguments were accepted just before the recording started, so only the running
  // recording can explain the refusal.
  EXPECT_EQ(PELMOR_Trigger_Set(kPresent, 0, 0, 0, 0), kBusy);
  ASSERT_EQ(PELMOR_Ad_Stop(kPresent), kSuccess);
}

TEST_F(Exports, AdStartChecks) {
  ASSERT_EQ(PELMOR_Trigger_Set(kPresent, 0, 0, 0, 0), kSuccess);
  // The shortest period depends on the mode: 50,000 ns for one channel and 100,000 ns for two.
  // Period 0 selects the external clock and skips the period check, but a bad trigger channel is
  // still refused.
  runTable({
      {"absent", [] { return PELMOR_Ad_Start(kAbsent, 0, 0, 100000); }, kNoDevice},
      {"trigger channel 2", [] { return PELMOR_Ad_Start(kPresent, 0, 2, 100000); },
       kParameterError},
      {"trigger channel 2, external clock", [] { return PELMOR_Ad_Start(kPresent, 0, 2, 0); },
       kParameterError},
      {"one channel 49,999 ns", [] { return PELMOR_Ad_Start(kPresent, 0, 0, 49999); },
       kParameterError},
      {"two channels 99,999 ns", [] { return PELMOR_Ad_Start(kPresent, 2, 0, 99999); },
       kParameterError},
      {"1,000,000,001 ns", [] { return PELMOR_Ad_Start(kPresent, 1, 1, 1000000001); },
       kParameterError},
      {"negative period", [] { return PELMOR_Ad_Start(kPresent, 0, 0, -100000); }, kParameterError},
      {"mode 3, internal clock", [] { return PELMOR_Ad_Start(kPresent, 3, 0, 100000); },
       kParameterError},
  });
  // E carries the period in steps of 62.5 ns, less one, in hex: 50,000 / 62.5 = 800, sent as 799 =
  // 031f. The digits after B are the mode, 1 for the external clock, and 1 for the external
  // trigger. With period 0 there is no clock to set, so E is left out and only B110 goes.
  const struct {
    ChannelMode mode;
    std::int32_t period;
    std::vector<std::string> sent;
  } starts[] = {
      {0, 50000, {"E0031f", "B000"}},
      {2, 100000, {"E0063f", "B200"}},
      {2, 1000000, {"E03e7f", "B200"}},
      {1, 0, {"B110"}},
  };
  for (const auto& s : starts) {
    // Remembers where this round begins, because the unit's list keeps the commands of earlier
    // rounds as well.
    const std::size_t before = unit_->commandsWritten().size();
    ASSERT_EQ(PELMOR_Ad_Start(kPresent, s.mode, 0, s.period), kSuccess) << s.period;
    EXPECT_EQ(PELMOR_Ad_Start(kPresent, s.mode, 0, s.period), kBusy) << "a recording runs";
    ASSERT_EQ(PELMOR_Ad_Stop(kPresent), kSuccess);
    const auto all = unit_->commandsWritten();
    // Only the first commands of the round are compared; worker polls and the J of the stop may
    // follow, and how many polls there are depends on timing.
    EXPECT_EQ(std::vector<std::string>(all.begin() + std::ptrdiff_t(before),
                                       all.begin() + std::ptrdiff_t(before + s.sent.size())),
              s.sent);
  }
}

TEST_F(Exports, AdStartSendsTheExternalTriggerAndRefusesABadModeBeforeSendingAnything) {
  ASSERT_EQ(PELMOR_Trigger_Set(kPresent, 1, 0, 0, 0), kSuccess);
  ASSERT_EQ(PELMOR_Ad_Start(kPresent, 2, 0, 1000000), kSuccess);
  ASSERT_EQ(PELMOR_Ad_Stop(kPresent), kSuccess);
  // Taken after the stop, so the list has settled and can be compared whole with the one after the
  // refused starts.
  const auto sent = unit_->commandsWritten();
  // Trigger type 1 sets the last digit of B. The command is searched for anywhere in the list,
  // since others come before and after it.
  EXPECT_NE(std::find(sent.begin(), sent.end(), "B201"), sent.end());

  // The external clock skips the period check; the arm's mode check refuses before E or B.
  for (const std::uint8_t mode : {3, 255}) {
    EXPECT_EQ(PELMOR_Ad_Start(kPresent, mode, 0, 0), kParameterError) << int{mode};
  }
  EXPECT_EQ(unit_->commandsWritten(), sent) << "a refused start sends nothing";
  std::uint8_t state = 0;
  // Neither start value is one the call should give back, so a status call that wrote nothing
  // would not pass for a good one.
  std::int32_t count = -1;
  ASSERT_EQ(PELMOR_Get_Status(kPresent, &state, &count), kSuccess);
  EXPECT_EQ(state, PELMOR_STATE_ENDED) << "the previous recording is left as it was";
}

TEST_F(Exports, StopStatusDataAndSoftTriggerChecks) {
  std::uint8_t state = 99;
  std::int32_t count = 99;
  std::int16_t ch1[4], ch2[4];
  // A null output is refused even on a present unit, and ID 16 is out of range even for the status
  // call, which needs no unit.
  runTable({
      {"Stop absent", [] { return PELMOR_Ad_Stop(kAbsent); }, kNoDevice},
      {"SoftTrigger absent", [] { return PELMOR_SoftTrigger(kAbsent); }, kNoDevice},
      {"Status null state", [&] { return PELMOR_Get_Status(kPresent, nullptr, &count); },
       kParameterError},
      {"Status null count", [&] { return PELMOR_Get_Status(kPresent, &state, nullptr); },
       kParameterError},
      {"Data null array", [&] { return PELMOR_Get_Data(kPresent, ch1, nullptr, &count); },
       kParameterError},
      {"Data null count", [&] { return PELMOR_Get_Data(kPresent, ch1, ch2, nullptr); },
       kParameterError},
      {"Status ID 16", [&] { return PELMOR_Get_Status(16, &state, &count); }, kParameterError},
  });
  // An absent unit with a valid ID is no error here: it reports Idle with nothing unread, and
  // reading its data below succeeds too.
  ASSERT_EQ(PELMOR_Get_Status(kAbsent, &state, &count), kSuccess) << "no unit needed";
  EXPECT_EQ(state, PELMOR_STATE_IDLE);
  EXPECT_EQ(count, 0);
  // The count goes in as the room in both arrays, four pairs, and comes back as the number
  // delivered.
  count = 4;
  ASSERT_EQ(PELMOR_Get_Data(kAbsent, ch1, ch2, &count), kSuccess);
  EXPECT_EQ(count, 0);

  // J is sent even though nothing was recording, and the state moves to Ended rather than staying
  // Idle.
  ASSERT_EQ(PELMOR_Ad_Stop(kPresent), kSuccess) << "stopping a unit that records nothing";
  EXPECT_EQ(lastCommand(), "J");
  ASSERT_EQ(PELMOR_Get_Status(kPresent, &state, &count), kSuccess);
  EXPECT_EQ(state, PELMOR_STATE_ENDED);
}

}  // namespace
}  // namespace pelmor::testing
