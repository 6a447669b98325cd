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

// Reading the controls never prompts: a refused text is marked with what the field allows, and
// only where its value matters with the settings as they stand.
TEST_F(PanelTest, ReadControlsMarksRefusedFieldsWithoutAPrompt) {
  const struct {
    const char* name;
    Control control;
    const char* text;
    int triggerType;
    bool internalClock;
    bool bothChannels;
    const char* mark;  // empty: not marked
  } cases[] = {
      {"empty", Control::ClockOutRequest, "", 0, true, true,
       "Clock Output Request: 1,000 … 500,000,000 ns"},
      {"letters", Control::ClockOutRequest, "12x", 0, true, true,
       "Clock Output Request: 1,000 … 500,000,000 ns"},
      {"below", Control::ClockOutRequest, "999", 0, true, true,
       "Clock Output Request: 1,000 … 500,000,000 ns"},
      {"ten digits", Control::ClockOutRequest, "9999999999", 0, true, true,
       "Clock Output Request: 1,000 … 500,000,000 ns"},
      {"level out of range, signal type", Control::TriggerLevel, "3", 4, true, true,
       "Trigger Level: -2.5 … 2.5 V"},
      {"level not a number, signal type", Control::TriggerLevel, "abc", 9, true, true,
       "Trigger Level: -2.5 … 2.5 V"},
      {"level unused by Soft", Control::TriggerLevel, "3", 0, true, true, ""},
      {"hysteresis, Signal Down", Control::Hysteresis, "50.5", 5, true, true,
       "Hysterisys: 0 … 50 mV"},
      {"hysteresis unused by Signal Upper", Control::Hysteresis, "50.5", 6, true, true, ""},
      {"pre-trigger above", Control::PreTrigger, "1048577", 0, true, true,
       "Pre Trigger Len.: 0 … 1,048,576"},
      {"pre-trigger negative", Control::PreTrigger, "-1", 0, true, true,
       "Pre Trigger Len.: 0 … 1,048,576"},
      {"sample clock not an integer", Control::SampleClockRequest, "1.5", 0, true, false,
       "Sample Clock Request: 50,000 … 1,000,000,000 ns"},
      {"sample clock fine for one channel", Control::SampleClockRequest, "50000", 0, true, false,
       ""},
      {"sample clock too fast for two", Control::SampleClockRequest, "99999", 0, true, true,
       "Sample Clock Request (Ch1 + Ch2): 100,000 … 1,000,000,000 ns"},
      {"sample clock unused by the external clock", Control::SampleClockRequest, "1", 0, false,
       true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePanelView fresh;
    DevForm panel(api, fresh, "vorpane");
    panel.OnCreate();
    panel.OpenForDevice(3);
    fresh.select(Control::TriggerType, c.triggerType);
    fresh.setChecked(Control::ClockInternal, c.internalClock);
    fresh.setChecked(Control::ClockExternal, !c.internalClock);
    fresh.setChecked(Control::UseCh2, c.bothChannels);
    fresh.setText(c.control, c.text);
    fresh.setText(Control::Status, "typed");
    EXPECT_EQ(panel.ReadControls(), *c.mark == '\0');
    EXPECT_TRUE(fresh.messages.empty());
    EXPECT_FALSE(fresh.focused.has_value());
    EXPECT_EQ(fresh.text(c.control), c.text);
    EXPECT_EQ(panel.fields().statusText, "typed");  // fields after a refused one are read
    const std::map<Control, std::string> marks =
        *c.mark ? std::map<Control, std::string>{{c.control, c.mark}}
                : std::map<Control, std::string>{};
    EXPECT_EQ(fresh.marks, marks);
    // Corrected, the mark goes.
    fresh.setText(c.control, c.control == Control::TriggerLevel ? "-1"
                             : c.control == Control::Hysteresis ? "1"
                                                                : "200000");
    EXPECT_TRUE(panel.ReadControls());
    EXPECT_TRUE(fresh.marks.empty());
  }
}

// An action that needs a refused value prompts once, naming the field and what it allows, and
// gives the field the focus; the other fields' texts are left as typed.
TEST_F(PanelTest, ActionsThatNeedARefusedValuePromptOnceNamingTheFieldAndItsRange) {
  enum class Action { Start, ClockOut };
  const struct {
    const char* name;
    Action action;
    Control control;
    const char* text;
    const char* message;
    const char* caption;
    MessageIcon icon;
  } cases[] = {
      {"clock out, empty", Action::ClockOut, Control::ClockOutRequest, "",
       "整数を入力してください。\nClock Output Request: 1,000 … 500,000,000 ns", "vorpane",
       MessageIcon::Warning},
      {"clock out, ten digits", Action::ClockOut, Control::ClockOutRequest, "2147483648",
       "Cycle is outside the range.\nClock Output Request: 1,000 … 500,000,000 ns", "ERROR",
       MessageIcon::None},
      {"start, level", Action::Start, Control::TriggerLevel, "3",
       "-2.5 から 2.5 までの数字を入力してください。\nTrigger Level: -2.5 … 2.5 V", "vorpane",
       MessageIcon::Warning},
      {"start, level not a number", Action::Start, Control::TriggerLevel, "abc",
       "数字を入力してください。\nTrigger Level: -2.5 … 2.5 V", "vorpane", MessageIcon::Warning},
      {"start, hysteresis", Action::Start, Control::Hysteresis, "-1",
       "0 から 50 までの数字を入力してください。\nHysterisys: 0 … 50 mV", "vorpane",
       MessageIcon::Warning},
      {"start, pre-trigger", Action::Start, Control::PreTrigger, "2000000",
       "0 から 1048576 までの整数を入力してください。\nPre Trigger Len.: 0 … 1,048,576", "vorpane",
       MessageIcon::Warning},
      {"start, pre-trigger ten digits", Action::Start, Control::PreTrigger, "9999999999",
       "0 から 1048576 までの整数を入力してください。\nPre Trigger Len.: 0 … 1,048,576", "vorpane",
       MessageIcon::Warning},
      {"start, sample clock", Action::Start, Control::SampleClockRequest, "x",
       "整数を入力してください。\nSample Clock Request (Ch1 + Ch2): 100,000 … 1,000,000,000 ns",
       "vorpane", MessageIcon::Warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePanelView fresh;
    fresh.saveAnswer = "/nonexistent/never-created.dat";
    DevForm panel(api, fresh, "vorpane");
    panel.OnCreate();
    panel.OpenForDevice(3);
    lib.calls.clear();
    fresh.select(Control::TriggerType, 4);
    fresh.setText(Control::ClockOutRequest, "x1");  // refused too, but not needed by Start
    fresh.setText(c.control, c.text);
    c.action == Action::Start ? panel.OnStart() : panel.OnClockOut();
    ASSERT_EQ(fresh.messages.size(), 1u);
    EXPECT_EQ(fresh.messages[0].text, std::string(c.message) + "\nID = 3");
    EXPECT_EQ(fresh.messages[0].caption, c.caption);
    EXPECT_EQ(fresh.messages[0].icon, c.icon);
    EXPECT_EQ(fresh.messages[0].owner, MessageOwner::Panel);
    EXPECT_EQ(fresh.focused, c.control);
    EXPECT_EQ(fresh.saveDialogs, 0);
    EXPECT_TRUE(lib.calls.empty());
    EXPECT_EQ(fresh.text(c.control), c.text);
    EXPECT_EQ(fresh.text(Control::ClockOutRequest),
              c.control == Control::ClockOutRequest ? c.text : "x1");
  }
}

// A level that reads but that its trigger type refuses is marked with the type's rule as it is
// typed, before Start is pressed.
TEST_F(PanelTest, LevelRefusedByItsTriggerTypeIsMarkedWithTheRule) {
  const struct {
    int type;
    const char* level;
    const char* hysteresis;
    const char* mark;
  } cases[] = {
      {4, "-2.5", "50", "Signal Up: Trigger Level − Hysterisys は -2.5 V 以上にしてください。"},
      {4, "-2.45", "50", ""},
      {5, "2.5", "10", "Signal Down: Trigger Level + Hysterisys は 2.5 V 以下にしてください。"},
      {8, "0.5", "0", "Signal Inside: Trigger Level は -2.5 … 0 V にしてください。"},
      {8, "0", "0", ""},
      {6, "2.5", "50", ""},
      {0, "2.5", "0", ""},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.level);
    view.select(Control::TriggerType, c.type);
    view.setText(Control::TriggerLevel, c.level);
    view.setText(Control::Hysteresis, c.hysteresis);
    form.OnFieldEdited();
    const auto found = view.marks.find(Control::TriggerLevel);
    EXPECT_EQ(found == view.marks.end() ? std::string() : found->second, c.mark);
  }
  EXPECT_TRUE(view.messages.empty());
}

TEST_F(PanelTest, ActionsThatNeedNoRefusedValueGoOnWithoutAPrompt) {
  open();
  view.setText(Control::ClockOutRequest, "");
  view.setText(Control::TriggerLevel, "abc");
  view.setText(Control::PreTrigger, "12345678901");
  form.OnConvert();
  view.select(Control::D0Mode, 1);
  form.OnD0ModeChange();
  view.select(Control::TriggerType, 5);
  form.UpdateTriggerControls();
  form.OnClockExternal();
  form.OnFieldEdited();
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(lib.calls,
            (Strings{"Ad_Single(0,0)", "Ad_Single(0,1)", "DIO_Out(0,0,0)", "DIO_Dir(0,0,1)"}));
  EXPECT_EQ(view.text(Control::ClockOutRequest), "");
  EXPECT_EQ(view.text(Control::TriggerLevel), "abc");
  EXPECT_EQ(view.text(Control::PreTrigger), "12345678901");
  EXPECT_EQ(view.marks.size(), 3u);
}

TEST_F(PanelTest, EveryFieldIsReadAndARangeRefusedValueStaysInItsField) {
  view.setText(Control::PreTrigger, "5");
  view.select(Control::TriggerType, 4);
  view.setText(Control::TriggerLevel, " 3 ");      // out of range: kept
  view.setText(Control::SampleClockRequest, "7");  // after it: read as well
  EXPECT_FALSE(form.ReadControls());
  EXPECT_DOUBLE_EQ(form.fields().triggerLevelVolts, 3.0);
  EXPECT_EQ(form.fields().preTriggerLength, 5);
  EXPECT_EQ(form.fields().sampleClockRequestNs, 7);
  view.setText(Control::PreTrigger, "99999999999");  // beyond any field: the field keeps 5
  view.setText(Control::TriggerLevel, "-2.5");
  view.setText(Control::Hysteresis, "\t50 ");
  view.setText(Control::SampleClockRequest, "100000");
  EXPECT_FALSE(form.ReadControls());
  EXPECT_EQ(form.fields().preTriggerLength, 5);
  view.setText(Control::PreTrigger, "6");
  EXPECT_TRUE(form.ReadControls());
  EXPECT_EQ(form.fields().preTriggerLength, 6);
  EXPECT_DOUBLE_EQ(form.fields().hysteresisMillivolts, 50.0);
  // Written back, an accepted text that already reads as its value stays as typed.
  form.WriteControls();
  EXPECT_EQ(view.text(Control::Hysteresis), "\t50 ");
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
    lib.modes[1] = c.reportedD1;
    view.select(c.list, c.choice);
    c.list == Control::D0Mode ? form.OnD0ModeChange() : form.OnD1ModeChange();
    EXPECT_EQ(lib.calls, c.calls);
    EXPECT_EQ(view.selectedIndex(c.list), c.shownAfter);
    // A CLOCK that falls back says how the clock output is started instead.
    const bool clockRefused = c.list == Control::D1Mode && c.choice == 3 && c.shownAfter != 3;
    ASSERT_EQ(view.messages.size(), clockRefused ? 1u : 0u);
    if (clockRefused) {
      EXPECT_NE(view.messageTexts()[0].find("Clock Out"), std::string::npos);
      EXPECT_EQ(view.messages[0].owner, MessageOwner::Panel);
    }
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

TEST_F(PanelTest, ClockOutChecksItsRangeThenProgramsTheUnit) {
  const std::string kClockOutHint = "Clock Output Request: 1,000 … 500,000,000 ns";
  const struct {
    const char* request;
    std::int16_t result;
    Strings calls;
    Strings messages;
    int d1After;
  } cases[] = {
      {"999", 0, {}, {"Cycle is outside the range.\n" + kClockOutHint}, 1},
      {"500000001", 0, {}, {"Cycle is outside the range.\n" + kClockOutHint}, 1},
      {"1000", 0, {"ExtTimer_Set(0,1000)"}, {}, 3},
      {"500000000", 0, {"ExtTimer_Set(0,500000000)"}, {}, 3},
      {"1000", 9, {"ExtTimer_Set(0,1000)"}, {"USB通信エラー"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    open();
    view.select(Control::D1Mode, 1);
    lib.results["ExtTimer_Set"] = c.result;
    view.setText(Control::ClockOutRequest, c.request);
    form.OnClockOut();
    EXPECT_EQ(lib.calls, c.calls);
    EXPECT_EQ(view.messageTexts(), c.messages);
    if (!view.messages.empty() && c.result == 0) {
      EXPECT_EQ(view.messages[0].caption, "ERROR");
      EXPECT_EQ(view.messages[0].owner, MessageOwner::Panel);
    }
    EXPECT_EQ(view.selectedIndex(Control::D1Mode), c.d1After);
  }
}

TEST_F(PanelTest, ActualPeriodsFollowTheRequestsWithinTheirLimits) {
  const struct {
    Control request;
    Control actual;
    const char* text;
    const char* shown;
  } cases[] = {
      {Control::ClockOutRequest, Control::ClockOutActual, "999", "—"},
      {Control::ClockOutRequest, Control::ClockOutActual, "1000", "1,000"},
      {Control::ClockOutRequest, Control::ClockOutActual, "500000000", "500,000,000"},
      {Control::ClockOutRequest, Control::ClockOutActual, "500000001", "—"},
      {Control::ClockOutRequest, Control::ClockOutActual, "", "—"},
      {Control::ClockOutRequest, Control::ClockOutActual, "abc", "—"},
      {Control::ClockOutRequest, Control::ClockOutActual, "9999999999", "—"},
      {Control::SampleClockRequest, Control::SampleClockActual, "49999", "—"},
      {Control::SampleClockRequest, Control::SampleClockActual, "50032", "50,032"},
      {Control::SampleClockRequest, Control::SampleClockActual, "1000000000", "1,000,000,000"},
      {Control::SampleClockRequest, Control::SampleClockActual, "1000000001", "—"},
  };
  open();
  view.setChecked(Control::UseCh2, false);  // one channel: 50,000 ns is allowed
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    view.setText(c.request, c.text);
    c.request == Control::ClockOutRequest ? form.UpdateClockOutActual()
                                          : form.UpdateSampleClockActual();
    EXPECT_EQ(view.text(c.actual), c.shown);  // truncated: the fake adds 0.9 ns
  }
  EXPECT_TRUE(lib.calls.empty());  // pure computations, no exchange
  EXPECT_TRUE(view.messages.empty());
}

// The sample clock's actual period follows the channels and the clock source as well: both
// channels need 100,000 ns, and the external clock's period is the unit's input.
TEST_F(PanelTest, SampleClockActualFollowsChannelsAndClockSource) {
  open();
  view.setText(Control::SampleClockRequest, "50000");
  view.setChecked(Control::UseCh2, false);
  form.OnFieldEdited();
  EXPECT_EQ(view.text(Control::SampleClockActual), "50,000");
  EXPECT_TRUE(view.marks.empty());
  view.setChecked(Control::UseCh2, true);
  form.OnFieldEdited();
  EXPECT_EQ(view.text(Control::SampleClockActual), "—");
  EXPECT_EQ(view.marks.at(Control::SampleClockRequest),
            "Sample Clock Request (Ch1 + Ch2): 100,000 … 1,000,000,000 ns");
  view.setChecked(Control::ClockInternal, false);
  view.setChecked(Control::ClockExternal, true);
  form.OnClockExternal();
  EXPECT_EQ(view.text(Control::SampleClockActual), "外部クロック入力");
  EXPECT_TRUE(view.marks.empty());
  view.setChecked(Control::ClockExternal, false);
  view.setChecked(Control::ClockInternal, true);
  form.OnClockInternal();
  EXPECT_EQ(view.text(Control::SampleClockActual), "—");
  EXPECT_TRUE(view.messages.empty());
}

// Typing in a request edit, key by key as the window delivers the edits: no box ever, the text
// is the user's, and the actual period shows "—" while the request is refused.
TEST_F(PanelTest, TypingNeverPromptsAndKeepsEveryKey) {
  const struct {
    const char* name;
    Control request;
    Control actual;
    std::vector<const char*> edits;  // the text after each key
    const char* actualAfter;
  } cases[] = {
      {"select all, backspace, retype",
       Control::ClockOutRequest,
       Control::ClockOutActual,
       {"", "2", "20", "200", "2000"},
       "2,000"},
      {"letters", Control::ClockOutRequest, Control::ClockOutActual, {"a", "ab", "abc"}, "—"},
      {"ten digits",
       Control::SampleClockRequest,
       Control::SampleClockActual,
       {"1", "12", "123", "1234", "12345", "123456", "1234567", "12345678", "123456789",
        "1234567890"},
       "—"},
      {"backspace to empty",
       Control::SampleClockRequest,
       Control::SampleClockActual,
       {"10000", "1000", "100", "10", "1", ""},
       "—"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    for (const char* text : c.edits) {
      view.setText(c.request, text);
      c.request == Control::ClockOutRequest ? form.UpdateClockOutActual()
                                            : form.UpdateSampleClockActual();
      EXPECT_EQ(view.text(c.request), text);
    }
    EXPECT_EQ(view.text(c.actual), c.actualAfter);
    EXPECT_TRUE(view.messages.empty());
    EXPECT_FALSE(view.focused.has_value());
    EXPECT_EQ(view.marks.count(c.request), std::string(c.actualAfter) == "—" ? 1u : 0u);
    // An action that writes the controls back leaves the typed text alone.
    form.OnConvert();
    EXPECT_EQ(view.text(c.request), c.edits.back());
    view.setText(c.request, c.request == Control::ClockOutRequest ? "1000" : "100000");
    form.UpdateClockOutActual();
    form.UpdateSampleClockActual();
  }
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
