// The device panel without a window system: bound values and their prompts, opening, the level
// timer, the D0/D1 handlers, the clock output, conversion and the trigger controls.
#include <gtest/gtest.h>

#include "panel_fixture.h"

namespace vorpane::testing {
namespace {

using Strings = std::vector<std::string>;

TEST_F(PanelTest, NewPanelShowsTheStartSettings) {
  EXPECT_EQ(view.text(Control::ClockOutRequest), "1000");
  EXPECT_EQ(view.text(Control::SampleClockRequest), "100000");
  EXPECT_EQ(view.selectedIndex(Control::TriggerType), 0);
  EXPECT_EQ(view.selectedIndex(Control::TriggerChannel), 0);
  EXPECT_TRUE(view.isChecked(Control::UseCh1));
  EXPECT_TRUE(view.isChecked(Control::UseCh2));
  EXPECT_TRUE(view.isChecked(Control::ClockInternal));
  EXPECT_FALSE(view.isChecked(Control::ClockExternal));
  for (Control c : {Control::TriggerLevel, Control::Hysteresis, Control::PreTrigger})
    EXPECT_EQ(view.text(c), "0");
  // -1 is no selection: the line modes are unknown until a unit's state has been read.
  EXPECT_EQ(view.selectedIndex(Control::D0Mode), -1);
  EXPECT_EQ(view.selectedIndex(Control::D1Mode), -1);
  EXPECT_EQ(view.text(Control::Status), "");
  // Creating the panel asks the library nothing and starts no timer; both wait for a unit to be
  // opened.
  EXPECT_TRUE(lib.calls.empty());
  EXPECT_TRUE(view.timers.empty());
}

TEST_F(PanelTest, ReadControlsRefusesWithItsPromptAndStopsThere) {
  const struct {
    Control control;
    const char* text;
    const char* prompt;
  } cases[] = {
      {Control::ClockOutRequest, "", "整数を入力してください。"},
      {Control::ClockOutRequest, "12x", "整数を入力してください。"},
      {Control::TriggerLevel, "abc", "数字を入力してください。"},
      {Control::TriggerLevel, "3", "-2.5 から 2.5 までの数字を入力してください。"},
      {Control::Hysteresis, "50.5", "0 から 50 までの数字を入力してください。"},
      {Control::PreTrigger, "1048577", "0 から 1048576 までの整数を入力してください。"},
      {Control::PreTrigger, "-1", "0 から 1048576 までの整数を入力してください。"},
      {Control::SampleClockRequest, "1.5", "整数を入力してください。"},
  };
  // Each row gets its own view and panel, so no message, focus or bound value of an earlier row
  // can satisfy the checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FakePanelView fresh;
    DevForm panel(api, fresh, "vorpane");
    panel.OnCreate();
    fresh.setText(c.control, c.text);
    fresh.setText(Control::Status, "typed");  // the last field: read only when all before pass
    EXPECT_FALSE(panel.ReadControls());
    ASSERT_EQ(fresh.messages.size(), 1u);
    EXPECT_EQ(fresh.messages[0].text, c.prompt);
    EXPECT_EQ(fresh.messages[0].caption, "vorpane");
    EXPECT_EQ(fresh.messages[0].icon, MessageIcon::Warning);
    EXPECT_EQ(fresh.focused, c.control);
    // Still empty although "typed" stands in the control: reading stopped at the refused field.
    EXPECT_EQ(panel.fields().statusText, "");
  }
}

TEST_F(PanelTest, ValueRefusedForItsRangeStaysInItsFieldAndLaterFieldsKeepTheirs) {
  view.setText(Control::PreTrigger, "5");          // before the refused value: taken
  view.setText(Control::TriggerLevel, " 3 ");      // out of range: kept
  view.setText(Control::SampleClockRequest, "7");  // after it: not taken
  EXPECT_FALSE(form.ReadControls());
  // The number is stored before its range is checked, so a refused 3 is nevertheless what the
  // bound field holds.
  EXPECT_DOUBLE_EQ(form.fields().triggerLevelVolts, 3.0);
  // The pre-trigger length is read after the trigger level, so the 5 typed above is not taken
  // until the level is accepted.
  EXPECT_EQ(form.fields().preTriggerLength, 0);
  EXPECT_EQ(form.fields().sampleClockRequestNs, 100000);
  view.setText(Control::TriggerLevel, "-2.5");
  // Blanks and tabs around a number are ignored, and the limits themselves, -2.5 and 50, are
  // accepted.
  view.setText(Control::Hysteresis, "\t50 ");
  EXPECT_TRUE(form.ReadControls());
  EXPECT_EQ(form.fields().preTriggerLength, 5);
  EXPECT_EQ(form.fields().sampleClockRequestNs, 7);
  EXPECT_DOUBLE_EQ(form.fields().hysteresisMillivolts, 50.0);
}

TEST_F(PanelTest, OpeningSetsCaptionModesAndStartsTheLevelTimer) {
  // A mode number is also its index in the list: 2 is high and 3 is the clock output.
  lib.modes[0] = 2;
  lib.modes[1] = 3;
  form.OpenForDevice(3);
  EXPECT_EQ(view.caption, "ID = 3  Panel");
  EXPECT_EQ(view.selectedIndex(Control::D0Mode), 2);
  EXPECT_EQ(view.selectedIndex(Control::D1Mode), 3);
  // The state read is the only recorded call; the actual periods checked below come from
  // computations that the fake does not record.
  EXPECT_EQ(lib.calls, Strings{"DIO_Status(3)"});
  // The initial trigger type 0 uses no channel, level or hysteresis, and there is no recording to
  // stop yet.
  for (Control c :
       {Control::TriggerChannel, Control::TriggerLevel, Control::Hysteresis, Control::Stop})
    EXPECT_FALSE(view.isEnabled(c)) << static_cast<int>(c);
  EXPECT_EQ(view.text(Control::ClockOutActual), "1,000");
  EXPECT_EQ(view.text(Control::SampleClockActual), "100,000");
  EXPECT_EQ(view.timers, (std::map<int, int>{{kLevelsTimer, 100}}));
  EXPECT_TRUE(view.messages.empty());

  lib.modes[0] = 3;  // D0 cannot be a clock: no entry for it
  form.OpenForDevice(3);
  EXPECT_EQ(view.selectedIndex(Control::D0Mode), -1);
}

TEST_F(PanelTest, OpeningWhoseStateReadFailsShowsTheMessageHidesAndStillRuns) {
  // A selection other than -1, so that keeping it can be told from clearing it.
  view.select(Control::D0Mode, 1);
  lib.results["DIO_Status"] = 9;
  form.OpenForDevice(4);
  EXPECT_EQ(view.messageTexts(), Strings{"USB通信エラー"});
  EXPECT_EQ(view.messages[0].caption, "リターンエラー");
  EXPECT_EQ(view.messages[0].owner, MessageOwner::Panel);
  EXPECT_FALSE(view.visible);
  EXPECT_EQ(view.selectedIndex(Control::D0Mode), 1);  // keeps its previous selection
  // The failed read hides the panel but does not cut the opening short: the timer is started all
  // the same.
  EXPECT_TRUE(view.timerRuns(kLevelsTimer));
}

TEST_F(PanelTest, LevelTimerShowsLevelsHidesSilentlyWhenTheUnitGoes) {
  open(2);
  // Bit 0 is D0 and bit 1 is D1, so 0x02 reads as low and high.
  lib.levels = 0x02;
  form.OnTimer(kLevelsTimer);
  EXPECT_EQ(view.text(Control::D0Level), "Low");
  EXPECT_EQ(view.text(Control::D1Level), "High");
  EXPECT_EQ(lib.calls, (Strings{"Chk(2)", "DIO_In(2)"}));

  // 6 is the answer for a unit that is gone. Chk is asked ahead of the levels, which lets the
  // panel tell a departure, hidden without a message, from a failed read, which shows one.
  lib.chkResult = 6;
  form.OnTimer(kLevelsTimer);
  EXPECT_FALSE(view.visible);
  EXPECT_FALSE(view.timerRuns(kLevelsTimer));
  EXPECT_TRUE(view.messages.empty());
}

TEST_F(PanelTest, FailedLevelReadShowsOneMessageHowEverManyTicksComeMeanwhile) {
  open();
  view.setText(Control::D0Level, "High");
  lib.results["DIO_In"] = 9;
  // Runs while the message is up and re-enters OnTimer, as ticks do when a modal message box keeps
  // dispatching timer messages.
  view.whileMessageShown = [&] {
    for (int i = 0; i < 3; ++i) form.OnTimer(kLevelsTimer);
  };
  form.OnTimer(kLevelsTimer);
  // The ticks under the message are acted on, but their repeat of it is not shown.
  EXPECT_EQ(view.messageTexts(), Strings{"USB通信エラー"});
  EXPECT_FALSE(view.visible);
  EXPECT_FALSE(view.timerRuns(kLevelsTimer));
  // A failed read leaves the last level shown instead of clearing it.
  EXPECT_EQ(view.text(Control::D0Level), "High");
}

// With the level set first, a line that becomes an output starts at the chosen level and not at
// whatever was set before. For D1, choices 2 and 3 also read the state back, and the list then
// shows the reported mode rather than the choice.
TEST_F(PanelTest, LineModeChoicesSendLevelBeforeDirection) {
  const struct {
    Control list;
    int choice;
    std::uint8_t reportedD1;
    Strings calls;
    int shownAfter;
  } cases[] = {
      {Control::D0Mode, 0, 0, {"DIO_Dir(0,0,0)"}, 0},
      {Control::D0Mode, 1, 0, {"DIO_Out(0,0,0)", "DIO_Dir(0,0,1)"}, 1},
      {Control::D0Mode, 2, 0, {"DIO_Out(0,0,1)", "DIO_Dir(0,0,1)"}, 2},
      {Control::D1Mode, 0, 0, {"DIO_Dir(0,1,0)"}, 0},
      {Control::D1Mode, 1, 0, {"DIO_Out(0,1,0)", "DIO_Dir(0,1,1)"}, 1},
      {Control::D1Mode, 2, 2, {"DIO_Out(0,1,1)", "DIO_Dir(0,1,1)", "DIO_Status(0)"}, 2},
      // The list shows what the unit reports after HIGH.
      {Control::D1Mode, 2, 0, {"DIO_Out(0,1,1)", "DIO_Dir(0,1,1)", "DIO_Status(0)"}, 0},
      // CLOCK sends nothing but the state read and falls back to the real mode...
      {Control::D1Mode, 3, 0, {"DIO_Status(0)"}, 0},
      // ...unless the clock output runs.
      {Control::D1Mode, 3, 3, {"DIO_Status(0)"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.list)) + " choice " + std::to_string(c.choice));
    open();
    // Set after opening, so that it answers the state read that follows the choice and not the one
    // made while opening.
    lib.modes[1] = c.reportedD1;
    view.select(c.list, c.choice);
    c.list == Control::D0Mode ? form.OnD0ModeChange() : form.OnD1ModeChange();
    // Only the handler's own calls are expected here: open() leaves no record of the opening's
    // state read.
    EXPECT_EQ(lib.calls, c.calls);
    EXPECT_EQ(view.selectedIndex(c.list), c.shownAfter);
    EXPECT_TRUE(view.messages.empty());
  }
}

TEST_F(PanelTest, FailedFirstLineCallDoesNotStopTheSecond) {
  open();
  lib.results["DIO_Out"] = 9;
  lib.results["DIO_Dir"] = 6;
  view.select(Control::D0Mode, 2);
  form.OnD0ModeChange();
  EXPECT_EQ(lib.calls, (Strings{"DIO_Out(0,0,1)", "DIO_Dir(0,0,1)"}));
  EXPECT_EQ(view.messageTexts(), (Strings{"USB通信エラー", "デバイスが見つかりませんでした"}));
  // D0 is not read back, so the choice stands even though both calls failed, and the panel stays
  // open.
  EXPECT_EQ(form.lineModes()[0], 2);
  EXPECT_TRUE(view.visible);
}

TEST_F(PanelTest, FailedStateReadAfterD1ChoiceHidesThePanel) {
  open();
  lib.results["DIO_Status"] = 9;
  // Choice 3 sends only the state read, so the single message and the hiding come from that read
  // alone.
  view.select(Control::D1Mode, 3);
  form.OnD1ModeChange();
  EXPECT_EQ(view.messageTexts(), Strings{"USB通信エラー"});
  EXPECT_FALSE(view.visible);
  EXPECT_FALSE(view.timerRuns(kLevelsTimer));
}

// Both limits, 1000 and 500000000, are allowed. One step outside them nothing is sent to the unit.
TEST_F(PanelTest, ClockOutChecksItsRangeThenProgramsTheUnit) {
  const struct {
    const char* request;
    std::int16_t result;
    Strings calls;
    Strings messages;
    int d1After;
  } cases[] = {
      {"999", 0, {}, {"Cycle is outside the range."}, 1},
      {"500000001", 0, {}, {"Cycle is outside the range."}, 1},
      {"1000", 0, {"ExtTimer_Set(0,1000)"}, {}, 3},
      {"500000000", 0, {"ExtTimer_Set(0,500000000)"}, {}, 3},
      {"1000", 9, {"ExtTimer_Set(0,1000)"}, {"USB通信エラー"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    open();
    // Starts D1 at low, so that a move to 3 shows the clock was programmed and a remaining 1 shows
    // it was not.
    view.select(Control::D1Mode, 1);
    lib.results["ExtTimer_Set"] = c.result;
    view.setText(Control::ClockOutRequest, c.request);
    form.OnClockOut();
    EXPECT_EQ(lib.calls, c.calls);
    EXPECT_EQ(view.messageTexts(), c.messages);
    // With a result of 0 a message can only come from the panel's own range check, which has a
    // caption of its own.
    if (!view.messages.empty() && c.result == 0) {
      EXPECT_EQ(view.messages[0].caption, "ERROR");
      EXPECT_EQ(view.messages[0].owner, MessageOwner::Panel);
    }
    EXPECT_EQ(view.selectedIndex(Control::D1Mode), c.d1After);
  }
}

// A request outside its limits blanks the actual period without a message; both limits themselves
// still give one. The digits are grouped in threes.
TEST_F(PanelTest, ActualPeriodsFollowTheRequestsWithinTheirLimits) {
  const struct {
    Control request;
    Control actual;
    const char* text;
    const char* shown;
  } cases[] = {
      {Control::ClockOutRequest, Control::ClockOutActual, "999", ""},
      {Control::ClockOutRequest, Control::ClockOutActual, "1000", "1,000"},
      {Control::ClockOutRequest, Control::ClockOutActual, "500000000", "500,000,000"},
      {Control::ClockOutRequest, Control::ClockOutActual, "500000001", ""},
      {Control::SampleClockRequest, Control::SampleClockActual, "49999", ""},
      {Control::SampleClockRequest, Control::SampleClockActual, "50032", "50,032"},
      {Control::SampleClockRequest, Control::SampleClockActual, "1000000000", "1,000,000,000"},
      {Control::SampleClockRequest, Control::SampleClockActual, "1000000001", ""},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    view.setText(c.request, c.text);
    c.request == Control::ClockOutRequest ? form.UpdateClockOutActual()
                                          : form.UpdateSampleClockActual();
    EXPECT_EQ(view.text(c.actual), c.shown);  // truncated: the fake adds 0.9 ns
  }
  EXPECT_TRUE(lib.calls.empty());  // pure computations, no exchange
}

TEST_F(PanelTest, EmptiedRequestPromptsAndKeepsTheLastActualPeriod) {
  open();
  view.setText(Control::ClockOutRequest, "2000");
  form.UpdateClockOutActual();
  // Unlike a number out of range, an empty field cannot be converted: it prompts, and the period
  // computed for 2000 stays on display.
  view.setText(Control::ClockOutRequest, "");
  form.UpdateClockOutActual();
  EXPECT_EQ(view.messageTexts(), Strings{"整数を入力してください。"});
  EXPECT_EQ(view.text(Control::ClockOutActual), "2,000");
}

TEST_F(PanelTest, ConvertShowsBothVoltagesAndGoesOnAfterAFailure) {
  const struct {
    std::uint16_t code;
    // Volts are code * 5 / 4096 - 2.5: code 2048 gives 0, and 4095 gives 2.49878, shown as 2.499.
    // The top code therefore never shows 2.500.
    const char* text;
  } cases[] = {{0, "-2.500"}, {2048, "0.000"}, {4095, "2.499"}};
  open();
  for (const auto& c : cases) {
    lib.codes[0] = c.code;
    lib.codes[1] = c.code;
    form.OnConvert();
    EXPECT_EQ(view.text(Control::Ch1Volts), c.text);
    EXPECT_EQ(view.text(Control::Ch2Volts), c.text);
  }
  lib.calls.clear();
  lib.results["Ad_Single"] = 9;
  form.OnConvert();
  // Channel 2 is converted even though channel 1 failed, so each failure brings its own message.
  EXPECT_EQ(lib.calls, (Strings{"Ad_Single(0,0)", "Ad_Single(0,1)"}));
  EXPECT_EQ(view.messageTexts(), (Strings{"USB通信エラー", "USB通信エラー"}));
  // Left from the last row above, code 4095: a failed conversion does not touch the text.
  EXPECT_EQ(view.text(Control::Ch1Volts), "2.499");
}

// Types 0 and 3 need none of the three settings, 4 and 5 use them all, and 6, 8 and 9 compare with
// a level but take no hysteresis.
TEST_F(PanelTest, TriggerTypeEnablesItsSettings) {
  const struct {
    int type;
    bool channel, level, hysteresis;
  } cases[] = {
      {0, false, false, false}, {3, false, false, false}, {4, true, true, true},
      {5, true, true, true},    {6, true, true, false},   {8, true, true, false},
      {9, true, true, false},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    view.select(Control::TriggerType, c.type);
    form.UpdateTriggerControls();
    EXPECT_EQ(view.isEnabled(Control::TriggerChannel), c.channel);
    EXPECT_EQ(view.isEnabled(Control::TriggerLevel), c.level);
    EXPECT_EQ(view.isEnabled(Control::Hysteresis), c.hysteresis);
  }
  // No selection leaves them as they are.
  view.select(Control::TriggerType, -1);
  // The last row, type 9, left the level enabled and the hysteresis disabled; both must still be
  // so.
  form.UpdateTriggerControls();
  EXPECT_TRUE(view.isEnabled(Control::TriggerLevel));
  EXPECT_FALSE(view.isEnabled(Control::Hysteresis));
}

TEST_F(PanelTest, ClockRadiosSwitchTheSampleClockRequest) {
  // The requested period applies to the internal clock only, so its field is locked while the
  // external one is chosen.
  form.OnClockExternal();
  EXPECT_FALSE(view.isEnabled(Control::SampleClockRequest));
  form.OnClockInternal();
  EXPECT_TRUE(view.isEnabled(Control::SampleClockRequest));
}

TEST_F(PanelTest, SettingsSurviveHidingAndReopening) {
  open(1);
  view.setText(Control::PreTrigger, "1234");
  view.select(Control::TriggerType, 5);
  // Closing hides the panel and stops its timer but keeps the form and its controls, which is why
  // the settings can outlive it.
  form.OnClose();
  EXPECT_FALSE(view.visible);
  EXPECT_FALSE(view.timerRuns(kLevelsTimer));
  view.visible = true;
  form.OpenForDevice(1);
  EXPECT_EQ(view.text(Control::PreTrigger), "1234");
  EXPECT_EQ(view.selectedIndex(Control::TriggerType), 5);
  // 1234 was typed into the control only, so closing or reopening must have read the controls into
  // the bound fields.
  EXPECT_EQ(form.fields().preTriggerLength, 1234);
}

}  // namespace
}  // namespace vorpane::testing
