// The panel's recording without a window system: Start with its checks and failures, the drain,
// Stop, the file, and the endings that must keep every drained line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "file_size_limit.h"
#include "panel_fixture.h"
#include "scratch_dir.h"

namespace vorpane::testing {
namespace {

using Strings = std::vector<std::string>;

// The prompt of Clock Out with a request that does not read: a dialog that waits for the user.
const std::string kClockOutPrompt =
    "整数を入力してください。\nClock Output Request: 1,000 … 500,000,000 ns";

class RecordingTest : public PanelTest {
 protected:
  RecordingTest() {
    dir_ = scratch_.str();
    path_ = dir_ + "/rec.dat";
    view.saveAnswer = path_;
  }

  // Splits the recorded file at its newlines. A missing or empty file gives an empty list. Text
  // after the last newline is not returned as a line but fails the check below, so a torn last
  // line cannot pass unnoticed.
  Strings fileLines() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    Strings lines;
    std::string text = all.str(), line;
    // EXPECT rather than ASSERT, because the fatal form returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    for (char ch : text) {
      if (ch == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += ch;
      }
    }
    return lines;
  }

  // Opens the panel for device 0 and starts with the settings it opens with. The ASSERT leaves
  // this helper but not the calling test.
  void startRecording() {
    open(0);
    form.OnStart();
    ASSERT_TRUE(form.recording());
    // Drops Trigger_Set and Ad_Start from the log, so a later check that Ad_Start was not called
    // speaks of the time after this start.
    lib.calls.clear();
  }

  pelmor::testing::ScratchDir scratch_{"vorpane-test"};
  std::string dir_;
  // Nothing exists here until a Start creates it, which lets tests use its absence as proof that
  // Start gave up before the file step.
  std::string path_;
};

TEST_F(RecordingTest, StartPassesTheSettingsToTheLibrary) {
  const struct {
    int type;
    const char* level;
    const char* hysteresis;
    bool ch1, ch2, internal;
    const char* request;
    const char* pre;
    int triggerChannel;
    Strings calls;
  } cases[] = {
      {0,
       "1",
       "50",
       true,
       true,
       true,
       "100000",
       "0",
       0,
       {"Trigger_Set(0,0,0,0,0)", "Ad_Start(0,2,0,100000)"}},
      {4,
       "1",
       "50",
       true,
       false,
       true,
       "50000",
       "1048576",
       0,
       {"Trigger_Set(0,4,2867,40,1048576)", "Ad_Start(0,0,0,50000)"}},
      {8,
       "-1",
       "25",
       false,
       true,
       true,
       "60000",
       "10",
       1,
       {"Trigger_Set(0,8,1228,20,10)", "Ad_Start(0,1,1,60000)"}},
      // External clock: the request is neither checked nor passed.
      {3,
       "2",
       "10",
       false,
       false,
       false,
       "1",
       "0",
       1,
       {"Trigger_Set(0,3,0,0,0)", "Ad_Start(0,1,1,0)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    FakePanelView fresh;
    fresh.saveAnswer = path_;
    DevForm panel(api, fresh, "vorpane");
    panel.OnCreate();
    panel.OpenForDevice(0);
    lib.calls.clear();
    fresh.select(Control::TriggerType, c.type);
    fresh.select(Control::TriggerChannel, c.triggerChannel);
    fresh.setText(Control::TriggerLevel, c.level);
    fresh.setText(Control::Hysteresis, c.hysteresis);
    fresh.setText(Control::PreTrigger, c.pre);
    fresh.setChecked(Control::UseCh1, c.ch1);
    fresh.setChecked(Control::UseCh2, c.ch2);
    fresh.setChecked(Control::ClockInternal, c.internal);
    fresh.setChecked(Control::ClockExternal, !c.internal);
    fresh.setText(Control::SampleClockRequest, c.request);
    panel.OnStart();
    EXPECT_EQ(lib.calls, c.calls);
    EXPECT_TRUE(fresh.messages.empty());
    EXPECT_TRUE(panel.recording());
    EXPECT_TRUE(fresh.timerRuns(kDrainTimer));
    panel.OnStop();
  }
}

TEST_F(RecordingTest, RunningAndIdleControlSets) {
  open();
  // Has to be chosen before Start: the loop after Stop expects channel, level and hysteresis
  // enabled again, and that depends on the trigger type.
  view.select(Control::TriggerType, 4);
  form.OnStart();
  const Control switched[] = {
      Control::Start,          Control::Convert,      Control::TriggerType,
      Control::UseCh1,         Control::UseCh2,       Control::ClockExternal,
      Control::ClockInternal,  Control::PreTrigger,   Control::SampleClockRequest,
      Control::TriggerChannel, Control::TriggerLevel, Control::Hysteresis};
  EXPECT_TRUE(view.isEnabled(Control::Stop));
  for (Control c : switched) EXPECT_FALSE(view.isEnabled(c)) << static_cast<int>(c);
  // These stay usable during a recording, so the switch-over must not simply disable the whole
  // panel.
  for (Control c : {Control::SoftTrigger, Control::ClockOut, Control::ClockOutRequest,
                    Control::D0Mode, Control::D1Mode})
    EXPECT_TRUE(view.isEnabled(c)) << static_cast<int>(c);

  form.OnStop();
  EXPECT_FALSE(view.isEnabled(Control::Stop));
  // Signal Up: its three settings come back with the trigger controls.
  for (Control c : switched) EXPECT_TRUE(view.isEnabled(c)) << static_cast<int>(c);
}

// Guards against Stop enabling the whole control set blindly: whether the request field comes back
// depends on the clock source chosen.
TEST_F(RecordingTest, SampleClockRequestStaysOffAfterARecordingWithTheExternalClock) {
  open();
  view.setChecked(Control::ClockInternal, false);
  view.setChecked(Control::ClockExternal, true);
  form.OnStart();
  form.OnStop();
  EXPECT_FALSE(view.isEnabled(Control::SampleClockRequest));
}

TEST_F(RecordingTest, DrainsWriteEveryPairAndTheFileMatchesTheTotal) {
  startRecording();
  form.OnTimer(kDrainTimer);  // armed: nothing ready
  EXPECT_EQ(view.text(Control::Status), "Status = 2     TotalLen = 0");
  // CH1 starts at 4094 and wraps at 4096, giving 4094, 4095, 0. CH2 is CH1 + 2048 modulo 4096,
  // giving 2046, 2047, 2048. Three pairs thus cover the wrap of CH1.
  lib.addPairs(3, 4094);
  lib.calls.clear();
  form.OnTimer(kDrainTimer);
  // The tick asks for the ready count first and then fetches exactly that many pairs, here 3.
  EXPECT_EQ(lib.calls, (Strings{"Get_Status(0)", "Get_Data(0,3)", "Chk(0)"}));
  EXPECT_EQ(view.text(Control::Status), "Status = 2     TotalLen = 3");
  // Every drained line is in the file when the tick ends.
  EXPECT_EQ(fileLines(), (Strings{"4094,2046", "4095,2047", "0,2048"}));

  lib.addPairs(2, 7);
  lib.calls.clear();
  form.OnStop();
  // The capture is stopped before the last fetch, so pairs that arrived since the last tick are
  // still collected. That fetch asks for a full slice without a status call; getting 2 of 131072
  // shows the ring is empty, and the recording ends within this call.
  EXPECT_EQ(lib.calls, (Strings{"Ad_Stop(0)", "Get_Data(0,131072)"}));
  EXPECT_EQ(view.text(Control::Status), "TotalLen = 5");
  EXPECT_EQ(fileLines().size(), 5u);
  EXPECT_EQ(fileLines().back(), "8,2056");
  EXPECT_FALSE(form.recording());
  EXPECT_FALSE(view.timerRuns(kDrainTimer));
  EXPECT_TRUE(view.messages.empty());
}

// Everything the library would refuse of a start is refused before the save dialog, with a
// message that says what is allowed; nothing else happens and an existing file stays as it was.
TEST_F(RecordingTest, StartRefusalsComeBeforeTheDialogAndTouchNothing) {
  const struct {
    const char* name;
    int type;
    const char* level;
    const char* hysteresis;
    const char* pre;
    bool ch1, ch2, internal;
    const char* request;
    int triggerChannel;
    const char* message;  // empty: the dialog opens (and is cancelled)
  } cases[] = {
      {"request below range", 0, "0", "0", "0", true, false, true, "49999", 0,
       "Cycle is outside the range.\nSample Clock Request: 50,000 … 1,000,000,000 ns"},
      {"request above range", 0, "0", "0", "0", true, true, true, "1000000001", 0,
       "Cycle is outside the range.\n"
       "Sample Clock Request (Ch1 + Ch2): 100,000 … 1,000,000,000 ns"},
      {"50 µs with both channels", 0, "0", "0", "0", true, true, true, "50000", 0,
       "Cycle is outside the range.\n"
       "Sample Clock Request (Ch1 + Ch2): 100,000 … 1,000,000,000 ns"},
      {"level out of range", 4, "3", "0", "0", true, true, true, "100000", 0,
       "-2.5 から 2.5 までの数字を入力してください。\nTrigger Level: -2.5 … 2.5 V"},
      {"pre-trigger out of range", 0, "0", "0", "2000000", true, true, true, "100000", 0,
       "0 から 1048576 までの整数を入力してください。\nPre Trigger Len.: 0 … 1,048,576"},
      {"Signal Up: level below its hysteresis", 4, "-2.5", "50", "0", true, true, true, "100000", 0,
       "パラメータエラー\nSignal Up: Trigger Level − Hysterisys は -2.5 V 以上にしてください。"},
      {"Signal Down: level plus hysteresis above the top", 5, "2.5", "10", "0", true, true, true,
       "100000", 0,
       "パラメータエラー\nSignal Down: Trigger Level + Hysterisys は 2.5 V 以下にしてください。"},
      {"Signal Inside: level above 0 V", 8, "0.5", "0", "0", true, true, true, "100000", 0,
       "パラメータエラー\nSignal Inside: Trigger Level は -2.5 … 0 V にしてください。"},
      {"Signal Outside: level above 0 V", 9, "1", "0", "0", true, true, true, "100000", 0,
       "パラメータエラー\nSignal Outside: Trigger Level は -2.5 … 0 V にしてください。"},
      {"trigger channel not recorded", 6, "0", "0", "0", true, false, true, "100000", 1,
       "パラメータエラー\nTrigger Ch. は記録するチャンネル (Ch. Select) から選んでください。"},
      // What passes: the limits themselves, and settings that only look wrong.
      {"Signal Up at its limit", 4, "-2.45", "50", "0", true, true, true, "100000", 0, ""},
      {"Signal Inside at 0 V", 8, "0", "0", "0", true, true, true, "100000", 0, ""},
      {"50 µs with one channel", 0, "0", "0", "0", false, true, true, "50000", 1, ""},
      {"external clock ignores the request", 0, "0", "0", "0", true, true, false, "1", 0, ""},
      {"Soft ignores the level and channel", 0, "3", "99", "0", true, false, true, "100000", 1, ""},
      {"pre-trigger at its limit", 0, "0", "0", "1048576", true, true, true, "100000", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePanelView fresh;
    fresh.saveAnswer = std::nullopt;  // a dialog that opens is cancelled
    DevForm panel(api, fresh, "vorpane");
    panel.OnCreate();
    panel.OpenForDevice(0);
    lib.calls.clear();
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << "old contents\n";
    fresh.select(Control::TriggerType, c.type);
    fresh.select(Control::TriggerChannel, c.triggerChannel);
    fresh.setText(Control::TriggerLevel, c.level);
    fresh.setText(Control::Hysteresis, c.hysteresis);
    fresh.setText(Control::PreTrigger, c.pre);
    fresh.setChecked(Control::UseCh1, c.ch1);
    fresh.setChecked(Control::UseCh2, c.ch2);
    fresh.setChecked(Control::ClockInternal, c.internal);
    fresh.setChecked(Control::ClockExternal, !c.internal);
    fresh.setText(Control::SampleClockRequest, c.request);
    panel.OnStart();
    const bool refused = *c.message != '\0';
    EXPECT_EQ(fresh.saveDialogs, refused ? 0 : 1);
    EXPECT_EQ(fresh.messageTexts(), refused ? Strings{c.message} : Strings{});
    EXPECT_TRUE(lib.calls.empty());
    EXPECT_FALSE(panel.recording());
    EXPECT_EQ(fileLines(), Strings{"old contents"});
  }
}

// A start that the library refuses after the dialog (the unit pulled out meanwhile, a setting
// refused): the chosen file is left as it was, and the panel stays idle.
TEST_F(RecordingTest, LibraryRefusalAfterTheDialogLeavesTheChosenFileAsItWas) {
  const struct {
    const char* failing;
    std::int16_t code;
    const char* message;
  } cases[] = {
      {"Trigger_Set", 6, "デバイスが見つかりませんでした"},
      {"Trigger_Set", 8, "パラメータエラー"},
      {"Ad_Start", 8, "パラメータエラー"},
      {"Ad_Start", 9, "USB通信エラー"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + " " + std::to_string(c.code));
    lib.results.clear();
    lib.results[c.failing] = c.code;
    open();
    view.messages.clear();
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << "old contents\n";
    form.OnStart();
    EXPECT_EQ(view.messageTexts(), Strings{c.message});
    EXPECT_FALSE(form.recording());
    EXPECT_FALSE(view.timerRuns(kDrainTimer));
    EXPECT_EQ(fileLines(), Strings{"old contents"});
    EXPECT_TRUE(view.isEnabled(Control::Start));
    EXPECT_TRUE(lib.callsTo("Ad_Stop").empty());
  }
}

TEST_F(RecordingTest, FileThatCannotBeCreatedAfterTheStartStopsTheUnitAndSaysWhy) {
  view.saveAnswer = dir_ + "/missing/rec.dat";
  open();
  form.OnStart();
  EXPECT_EQ(lib.calls, (Strings{"Trigger_Set(0,0,0,0,0)", "Ad_Start(0,2,0,100000)", "Ad_Stop(0)"}));
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messageTexts()[0], "ファイルを作成できませんでした。\n" + dir_ +
                                        "/missing/rec.dat\nNo such file or directory\n"
                                        "記録は開始していません。");
  EXPECT_FALSE(form.recording());
  EXPECT_FALSE(view.timerRuns(kDrainTimer));
  EXPECT_TRUE(view.isEnabled(Control::Start));
}

TEST_F(RecordingTest, ArraysThatCannotBeHadAreReportedAndNothingStarts) {
  int allocations = 0;
  // The first array is granted and the second refused, so the panel must cope with being left
  // holding one of them. The absent file below shows that memory is secured before the file is
  // created.
  DevForm panel(api, view, "vorpane", [&](std::size_t entries) {
    return ++allocations == 2 ? nullptr : allocateSampleArray(entries);
  });
  panel.OnCreate();
  lib.calls.clear();
  panel.OnStart();
  EXPECT_EQ(view.messageTexts(), Strings{"記録用のメモリ (8 MiB) を確保できませんでした。"});
  EXPECT_TRUE(lib.calls.empty());
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_FALSE(panel.recording());
}

TEST_F(RecordingTest, WriteThatFailsStopsTheRecordingWithOneMessage) {
  view.saveAnswer = "/dev/full";
  startRecording();
  lib.addPairs(10);
  view.whileMessageShown = [&] { form.OnTimer(kDrainTimer); };
  form.OnTimer(kDrainTimer);
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_NE(view.messageTexts()[0].find("ファイルに書き込めませんでした。"), std::string::npos);
  EXPECT_EQ(lib.callsTo("Ad_Stop"), Strings{"Ad_Stop(0)"});
  EXPECT_FALSE(form.recording());
  EXPECT_FALSE(view.timerRuns(kDrainTimer));
  EXPECT_TRUE(view.isEnabled(Control::Start));
}

TEST_F(RecordingTest, FailedDrainShowsItsMessageThenStops) {
  for (const char* failing : {"Get_Status", "Get_Data"}) {
    SCOPED_TRACE(failing);
    lib.results.clear();
    startRecording();
    lib.addPairs(4);
    form.OnTimer(kDrainTimer);
    lib.addPairs(2);
    lib.results[failing] = 9;
    lib.calls.clear();
    form.OnTimer(kDrainTimer);
    // OnStop's own final drain fails as well when Get_Data is the failing call.
    EXPECT_EQ(view.messageTexts().front(), "USB通信エラー");
    EXPECT_EQ(lib.callsTo("Ad_Stop"), Strings{"Ad_Stop(0)"});
    EXPECT_FALSE(form.recording());
    EXPECT_FALSE(view.timerRuns(kDrainTimer));
    // Four lines come from the good tick. If Get_Status fails, the final drain of the stop can
    // still fetch the 2 waiting pairs, making 6. If Get_Data fails, it fails there too, and the
    // file stays at 4.
    const std::size_t expected = std::string(failing) == "Get_Status" ? 6u : 4u;
    EXPECT_EQ(fileLines().size(), expected);
    EXPECT_EQ(static_cast<std::size_t>(form.totalLength()), expected);
    view.messages.clear();
  }
}

TEST_F(RecordingTest, FailedStopSkipsTheFinalDrainButClosesTheFile) {
  startRecording();
  lib.addPairs(3);
  form.OnTimer(kDrainTimer);
  lib.addPairs(5);
  // With Ad_Stop failing, the 5 waiting pairs are deliberately left in the library: the log holds
  // Ad_Stop alone and the file keeps its 3 lines. The status text also stays as the last tick
  // wrote it.
  lib.results["Ad_Stop"] = 9;
  lib.calls.clear();
  form.OnStop();
  EXPECT_EQ(lib.calls, Strings{"Ad_Stop(0)"});
  EXPECT_EQ(view.messageTexts(), Strings{"USB通信エラー"});
  EXPECT_EQ(view.text(Control::Status), "Status = 2     TotalLen = 3");
  EXPECT_EQ(fileLines().size(), 3u);
  EXPECT_FALSE(form.recording());
}

TEST_F(RecordingTest, NoSecondStartOrStopWhileTheSaveDialogOrAMessageWaits) {
  open();
  // The callbacks run while the outer OnStart is still waiting inside the dialog. Both nested
  // calls must return without effect: one dialog, one Ad_Start and no Ad_Stop.
  view.whileSaveDialogShown = [&] {
    form.OnStart();
    form.OnStop();
  };
  form.OnStart();
  EXPECT_EQ(view.saveDialogs, 1);
  EXPECT_EQ(lib.callsTo("Ad_Start").size(), 1u);
  EXPECT_TRUE(lib.callsTo("Ad_Stop").empty());

  // A failing Ad_Stop is what makes OnStop show a message, which opens the window for the nested
  // Stop and tick below. The tick must not drain a recording that is already being ended.
  lib.results["Ad_Stop"] = 9;
  view.whileMessageShown = [&] {
    form.OnStop();
    form.OnTimer(kDrainTimer);
  };
  form.OnStop();
  EXPECT_EQ(lib.callsTo("Ad_Stop").size(), 1u);
  EXPECT_TRUE(lib.callsTo("Get_Status").empty());
  EXPECT_EQ(view.messages.size(), 1u);
}

TEST_F(RecordingTest, SoftTriggerCallsTheLibraryAndShowsNothing) {
  // The library reports an error here, and the panel is expected to ignore it.
  lib.results["SoftTrigger"] = 13;
  open(7);
  form.OnSoftTrigger();
  EXPECT_EQ(lib.calls, Strings{"SoftTrigger(7)"});
  EXPECT_TRUE(view.messages.empty());
}

TEST_F(RecordingTest, CloseRequestStopsTheRecordingWithEveryLine) {
  startRecording();
  lib.addPairs(4);
  form.OnTimer(kDrainTimer);
  lib.addPairs(6);
  // Closing works as a stop: the 6 pairs not yet fetched join the 4 already written. The timers
  // are gone afterwards, so a hidden panel does not keep ticking.
  form.OnClose();
  EXPECT_FALSE(form.recording());
  EXPECT_FALSE(view.visible);
  EXPECT_TRUE(view.timers.empty());
  EXPECT_EQ(fileLines().size(), 10u);
  EXPECT_EQ(view.text(Control::Status), "TotalLen = 10");
  view.visible = true;
  // The same form object is used again, so reopening must show idle controls and nothing left over
  // from the ended recording.
  form.OpenForDevice(0);
  EXPECT_FALSE(view.isEnabled(Control::Stop));
  EXPECT_TRUE(view.isEnabled(Control::Start));
}

TEST_F(RecordingTest, PanelReopenedWhileItsRecordingRunsCanStillStopIt) {
  startRecording();
  // The flag is changed directly and OnClose is not called, so the form still counts as recording.
  // OpenForDevice must then keep the running control set instead of resetting it to idle.
  view.visible = false;  // the cancel key hid it; the unit stays
  form.OpenForDevice(0);
  EXPECT_TRUE(view.isEnabled(Control::Stop));
  EXPECT_FALSE(view.isEnabled(Control::Start));
  lib.addPairs(2);
  form.OnStop();
  EXPECT_FALSE(form.recording());
  EXPECT_EQ(fileLines().size(), 2u);
}

// Counter pairs as the fake hands them out: CH1 counts on from the first line, CH2 follows it.
void expectCounterLines(const Strings& lines, int firstCode) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int code = static_cast<int>((firstCode + i) % 4096);
    ASSERT_EQ(lines[i], std::to_string(code) + "," + std::to_string((code + 2048) % 4096))
        << "line " << i;
  }
}

TEST_F(RecordingTest, RecordingEndedWithoutStopEndsCleanlyWithOneMessageNamingTheCause) {
  const struct {
    const char* name;
    std::uint8_t stateSeen;  // reported by one drain before the capture is Ended
    bool unitGone;
    int timer;  // the tick that notices
    const char* cause;
    std::uint8_t libraryCause = PELMOR_END_NONE;  // what the library's recording info says
  } cases[] = {
      {"unit removed, drain", 2, true, kDrainTimer,
       "デバイスが取り外されたため、記録を終了しました。"},
      {"unit removed, levels", 2, true, kLevelsTimer,
       "デバイスが取り外されたため、記録を終了しました。"},
      {"ring full", 3, false, kDrainTimer, "バッファが一杯になったため、記録を終了しました。"},
      {"word order", 5, false, kDrainTimer, "データ並びエラーのため、記録を終了しました。"},
      {"unit stopped", 2, false, kDrainTimer,
       "USB通信エラーまたはFIFOオーバーランのため、記録を終了しました。"},
      // The library's own word names the one cause.
      {"overrun, as the library says", 2, false, kDrainTimer,
       "FIFOオーバーランのため、記録を終了しました。", PELMOR_END_UNIT_OVERRAN},
      {"lost reply, as the library says", 2, false, kDrainTimer,
       "USB通信エラーのため、記録を終了しました。", PELMOR_END_EXCHANGE_FAILED},
      {"ring full, as the library says", 2, false, kDrainTimer,
       "バッファが一杯になったため、記録を終了しました。", PELMOR_END_RING_FULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lib.endCause = c.libraryCause;
    lib.chkResult = 0;
    lib.results.clear();
    lib.state = 2;
    lib.ready.clear();
    startRecording();
    lib.addPairs(3);
    form.OnTimer(kDrainTimer);
    lib.state = c.stateSeen;
    lib.addPairs(4, 3);
    form.OnTimer(kDrainTimer);
    lib.addPairs(5, 7);
    lib.state = 6;
    if (c.unitGone) {
      lib.chkResult = 6;
      lib.results["Ad_Stop"] = 6;
      form.OnTimer(c.timer);
    } else {
      form.OnTimer(kDrainTimer);  // the first tick that finds it ended waits for one more
      EXPECT_TRUE(form.recording());
      form.OnTimer(kDrainTimer);
    }
    EXPECT_FALSE(form.recording());
    EXPECT_FALSE(view.timerRuns(kDrainTimer));
    EXPECT_TRUE(view.isEnabled(Control::Start));
    const Strings lines = fileLines();
    ASSERT_EQ(lines.size(), 12u);
    expectCounterLines(lines, 0);
    EXPECT_EQ(form.totalLength(), 12);
    EXPECT_EQ(view.text(Control::Status), "TotalLen = 12");
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messageTexts()[0],
              std::string(c.cause) + "\n" + path_ + "\n12 行を保存しました。");
    EXPECT_EQ(view.messages[0].caption, "ERROR");
    EXPECT_EQ(view.messages[0].owner, MessageOwner::Panel);
    view.messages.clear();
  }
}

TEST_F(RecordingTest, StopOfARecordingThatEndedOnItsOwnSaysNothingMore) {
  startRecording();
  lib.addPairs(3);
  // One tick sees the end but does not act on it yet. A Stop in that gap counts as the user's own,
  // so no message about the cause follows.
  lib.state = 6;
  form.OnTimer(kDrainTimer);  // ended, not yet given up on
  form.OnStop();
  EXPECT_FALSE(form.recording());
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(fileLines().size(), 3u);
}

// A prompt of the panel stays open across many drain and level ticks: the drain goes on, every
// pair reaches the file in order, and the ticks show nothing meanwhile.
TEST_F(RecordingTest, DialogOpenAcrossManyTicksLosesNothing) {
  startRecording();
  int next = 0;
  int ticksUnderThePrompt = 0;
  view.whileMessageShown = [&] {
    if (ticksUnderThePrompt > 0) return;
    for (int tick = 0; tick < 300; ++tick) {
      lib.addPairs(1000, next);
      next += 1000;
      form.OnTimer(kDrainTimer);
      form.OnTimer(kLevelsTimer);
      form.OnStart();  // a second Start is not acted on
      ++ticksUnderThePrompt;
    }
  };
  view.setText(Control::ClockOutRequest, "");
  form.OnClockOut();  // "整数を入力してください。" waits for the user
  EXPECT_EQ(ticksUnderThePrompt, 300);
  EXPECT_EQ(view.messageTexts(), Strings{kClockOutPrompt});
  EXPECT_EQ(form.totalLength(), 300000);
  EXPECT_TRUE(lib.callsTo("Ad_Start").empty());  // the one before the prompt only
  lib.addPairs(10, next);
  form.OnStop();
  const Strings lines = fileLines();
  ASSERT_EQ(lines.size(), 300010u);
  expectCounterLines(lines, 0);
  EXPECT_EQ(view.text(Control::Status), "TotalLen = 300010");
}

// A failure that lasts while a dialog of the panel is open: one message once the dialog has
// closed, not one per tick.
TEST_F(RecordingTest, LastingFailureUnderADialogShowsOneMessageAfterIt) {
  open();
  bool ticked = false;
  view.whileMessageShown = [&] {
    if (ticked) return;
    ticked = true;
    lib.results["DIO_In"] = 9;
    for (int tick = 0; tick < 20; ++tick) form.OnTimer(kLevelsTimer);
    EXPECT_EQ(view.messages.size(), 1u);  // still only the prompt
    EXPECT_FALSE(view.timerRuns(kLevelsTimer));
  };
  view.setText(Control::ClockOutRequest, "x");
  form.OnClockOut();
  EXPECT_EQ(view.messageTexts(), (Strings{kClockOutPrompt, "USB通信エラー"}));
}

// A write that stops short (here at the file-size limit, as on a full disk): the file ends at
// its last whole line and the total shown is its line count.
TEST_F(RecordingTest, ShortWriteLeavesWholeLinesAndTheirTotal) {
  startRecording();
  lib.addPairs(100);  // "0,2048" ... : 7 to 9 bytes a line
  form.OnTimer(kDrainTimer);
  {
    pelmor::testing::FileSizeLimit limit(1000);
    lib.addPairs(200, 100);
    form.OnTimer(kDrainTimer);
    form.OnTimer(kDrainTimer);
  }
  EXPECT_FALSE(form.recording());
  std::ifstream in(path_, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_LE(text.size(), 1000u);
  const Strings lines = fileLines();
  EXPECT_GT(lines.size(), 100u);
  expectCounterLines(lines, 0);
  EXPECT_EQ(form.totalLength(), static_cast<std::int32_t>(lines.size()));
  EXPECT_EQ(view.text(Control::Status), "TotalLen = " + std::to_string(lines.size()));
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_NE(view.messageTexts()[0].find("ファイルに書き込めませんでした。"), std::string::npos);
  EXPECT_NE(view.messageTexts()[0].find(std::to_string(lines.size()) + " 行を保存しました。"),
            std::string::npos);
  EXPECT_EQ(lib.callsTo("Ad_Stop").size(), 1u);
}

TEST_F(RecordingTest, PanelDestroyedWhileRecordingKeepsEveryDrainedLine) {
  {
    // Declared before the panel and so destroyed after it: the panel's destructor can still use
    // its view. No Stop is called here; the destructor alone has to finish the file.
    FakePanelView window;
    window.saveAnswer = path_;
    DevForm panel(api, window, "vorpane");
    panel.OnCreate();
    panel.OpenForDevice(0);
    panel.OnStart();
    lib.addPairs(5);
    panel.OnTimer(kDrainTimer);
  }
  EXPECT_EQ(fileLines().size(), 5u);
}

// A tail larger than one slice: written over several turns of the event loop (timer 2 at 0 ms).
class LargeTailTest : public RecordingTest {
 protected:
  // What the listener was given, block by block, as lines.
  struct Blocks final : RecordingListener {
    void recordingStarted(const RecordingSettings&) override {}
    void samplesDrained(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count,
                        int) override {
      // The samples are turned into text during the call, so the test does not depend on the
      // arrays staying unchanged afterwards.
      sizes.push_back(count);
      for (std::int32_t i = 0; i < count; ++i) {
        lines.push_back(std::to_string(ch1[i]) + "," + std::to_string(ch2[i]));
      }
    }
    void recordingEnded() override { ended = true; }
    std::vector<std::int32_t> sizes;
    Strings lines;
    bool ended = false;
  };

  // Two full slices of 131072 plus 37856 pairs, so the tail needs a third, short block.
  static constexpr int kTailPairs = 300'000;  // more than two slices
  static constexpr int kSlice = 131'072;

  // The form holds the address of this member, so tests can assign a fresh Blocks to it between
  // cases without registering again.
  LargeTailTest() { form.setRecordingListener(&blocks); }

  // Pairs that differ from each other (a slice is a whole number of counter periods, so the
  // counter pattern would not show two slices swapped): pair i is (i mod 4093, i / 4093).
  static std::string distinctLine(int i) {
    // Pair 5000 gives "907,1". The first pair of the second slice, 131072, gives "96,32" where
    // pair 0 gives "0,0", so swapped or repeated slices show. The largest values stay far within
    // 16 bits.
    return std::to_string(i % 4093) + "," + std::to_string(i / 4093);
  }
  void addDistinctPairs(int count) {
    for (int i = 0; i < count; ++i) {
      lib.ready.emplace_back(static_cast<std::int16_t>(i % 4093),
                             static_cast<std::int16_t>(i / 4093));
    }
  }
  static void expectDistinctLines(const Strings& lines, int count) {
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(lines[i], distinctLine(i)) << "line " << i;
  }

  // Ticks of timer 2 until the tail is written, bounded so that a tail that never ends fails.
  void writeTail(DevForm& panel, FakePanelView& window) {
    // recording() stays true until the last slice is written, which makes it the loop condition.
    // The zero period checked inside means the next slice follows at the next turn of the event
    // loop.
    for (int turn = 0; turn < 100 && panel.recording(); ++turn) {
      ASSERT_EQ(window.timers[kDrainTimer], 0) << "the tail waits for a full timer period";
      panel.OnTimer(kDrainTimer);
    }
    ASSERT_FALSE(panel.recording());
  }

  Blocks blocks;
};

TEST_F(LargeTailTest, StopWritesTheTailInOrderWithTheControlsOffUntilTheFileIsClosed) {
  startRecording();
  lib.addPairs(10);
  form.OnTimer(kDrainTimer);
  lib.addPairs(kTailPairs, 10);
  form.OnStop();
  ASSERT_TRUE(form.recording()) << "the whole tail was written in one pass";
  EXPECT_FALSE(view.isEnabled(Control::Start));
  EXPECT_FALSE(view.isEnabled(Control::Stop));
  EXPECT_FALSE(view.isEnabled(Control::Convert));
  const std::int32_t firstSlice = form.totalLength();
  EXPECT_GT(firstSlice, 10);
  EXPECT_LT(firstSlice, 10 + kTailPairs);
  EXPECT_EQ(view.text(Control::Status), "TotalLen = " + std::to_string(firstSlice));
  // Start and Stop arriving during the tail must do nothing, since the file is still open and the
  // unit already stopped. The call counts below confirm it.
  form.OnStart();
  form.OnStop();
  form.OnClose();  // hides the panel; the tail goes on
  EXPECT_FALSE(view.visible);
  writeTail(form, view);
  const Strings lines = fileLines();
  ASSERT_EQ(lines.size(), 10u + kTailPairs);
  expectCounterLines(lines, 0);
  EXPECT_EQ(blocks.lines, lines) << "the listener is fed exactly the written lines, in order";
  // The early tick's 10 pairs and three blocks of the tail make four.
  EXPECT_GT(blocks.sizes.size(), 3u);
  EXPECT_TRUE(blocks.ended);
  EXPECT_EQ(view.text(Control::Status), "TotalLen = " + std::to_string(10 + kTailPairs));
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(lib.callsTo("Ad_Stop").size(), 1u);
  EXPECT_TRUE(lib.callsTo("Ad_Start").empty()) << "Start did nothing while the tail was written";
  EXPECT_TRUE(view.timers.empty());
  view.visible = true;
  form.OpenForDevice(0);
  EXPECT_TRUE(view.isEnabled(Control::Start));
  EXPECT_FALSE(view.isEnabled(Control::Stop));
}

// A stop's final drain is fetched a slice per turn of the loop, not the whole ring in the
// click's pass, and written in the library's order with nothing lost or repeated; a slice that
// comes back short (or empty) is the last.
TEST_F(LargeTailTest, StopFetchesTheFinalDrainASliceATurnInOrder) {
  // A full slice cannot show whether more is waiting, so another fetch must follow it. 131071
  // pairs end with one short fetch, 262144 need a third that returns nothing, and 262149 end with
  // a third that returns 5.
  const struct {
    const char* name;
    int pairs;
    std::size_t fetches;
  } cases[] = {
      {"less than a slice", kSlice - 1, 1},
      {"two slices exactly: the third finds the ring empty", 2 * kSlice, 3},
      {"two slices and 5 pairs", 2 * kSlice + 5, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    blocks = Blocks{};
    lib.ready.clear();
    startRecording();
    addDistinctPairs(c.pairs);
    form.OnStop();
    EXPECT_EQ(lib.callsTo("Get_Data"), Strings{"Get_Data(0,131072)"});
    // After the click one slice at most has left the library; the remainder waits there and not in
    // the form.
    EXPECT_EQ(lib.ready.size(), static_cast<std::size_t>(c.pairs - std::min(c.pairs, kSlice)));
    EXPECT_EQ(form.totalLength(), std::min(c.pairs, kSlice));
    writeTail(form, view);
    EXPECT_EQ(lib.callsTo("Get_Data"), Strings(c.fetches, "Get_Data(0,131072)"));
    const Strings lines = fileLines();
    expectDistinctLines(lines, c.pairs);
    EXPECT_EQ(blocks.lines, lines);
    EXPECT_EQ(view.text(Control::Status), "TotalLen = " + std::to_string(c.pairs));
    EXPECT_TRUE(view.messages.empty());
  }
}

// A drain that fails inside the tail, after a first slice is written: the file keeps that
// slice, one message says why, and the panel is idle again.
TEST_F(LargeTailTest, FinalDrainFailingAfterASliceKeepsTheSliceWithOneMessage) {
  startRecording();
  addDistinctPairs(kTailPairs);
  form.OnStop();
  ASSERT_TRUE(form.recording());
  // Set after OnStop has fetched the first slice, so the error hits the second fetch, in the
  // middle of the tail.
  lib.results["Get_Data"] = 9;
  writeTail(form, view);
  expectDistinctLines(fileLines(), kSlice);
  EXPECT_EQ(view.text(Control::Status), "TotalLen = " + std::to_string(kSlice));
  EXPECT_EQ(view.messages.size(), 1u);
  EXPECT_TRUE(view.isEnabled(Control::Start));
}

TEST_F(LargeTailTest, LargeTickBlockIsWrittenBeforeTheNextIsFetched) {
  startRecording();
  lib.addPairs(kTailPairs);
  form.OnTimer(kDrainTimer);
  EXPECT_EQ(view.timers[kDrainTimer], 0);
  // These pairs arrive while the earlier block is still being written. They must wait in the
  // library, which the single Get_Data call below confirms, and are collected by the final Stop.
  lib.addPairs(5, kTailPairs);
  // The timer leaving 0 marks the block as written; the turn limit keeps a block that does not
  // finish from hanging the test.
  for (int turn = 0; turn < 100 && view.timers[kDrainTimer] == 0; ++turn) {
    form.OnTimer(kDrainTimer);
  }
  EXPECT_EQ(view.timers[kDrainTimer], kPanelTimerPeriodMs);
  EXPECT_EQ(lib.callsTo("Get_Data").size(), 1u);
  EXPECT_EQ(form.totalLength(), kTailPairs);
  form.OnStop();
  EXPECT_FALSE(form.recording());
  const Strings lines = fileLines();
  ASSERT_EQ(lines.size(), kTailPairs + 5u);
  expectCounterLines(lines, 0);
  EXPECT_EQ(blocks.lines, lines);
}

// The disk fills up inside the tail, after a stop or an ending of the recording's own: the
// file ends at its last whole line, the total shown is the file's, and one message says so.
TEST_F(LargeTailTest, DiskFullInTheTailKeepsWholeLinesWithOneMessage) {
  const struct {
    const char* name;
    bool stop;
    const char* message;
  } cases[] = {
      {"stop", true, "ファイルに書き込めませんでした。\n"},
      {"unit gone", false, "ファイルに書き込めませんでした。記録を終了します。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view.messages.clear();
    blocks = Blocks{};
    lib.ready.clear();
    lib.chkResult = 0;
    startRecording();
    lib.addPairs(kTailPairs);
    {
      pelmor::testing::FileSizeLimit limit(2'000'000);  // inside the second slice
      if (c.stop) {
        form.OnStop();
      } else {
        lib.chkResult = 1;
        form.OnTimer(kLevelsTimer);
      }
      writeTail(form, view);
    }
    std::ifstream in(path_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const Strings lines = fileLines();
    EXPECT_GT(lines.size(), 131072u);
    EXPECT_LT(lines.size(), static_cast<std::size_t>(kTailPairs));
    expectCounterLines(lines, 0);
    EXPECT_EQ(blocks.lines, lines);
    EXPECT_EQ(view.text(Control::Status), "TotalLen = " + std::to_string(lines.size()));
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messageTexts()[0].find(c.message), 0u) << view.messageTexts()[0];
    EXPECT_NE(view.messageTexts()[0].find(" 行を保存しました。"), std::string::npos);
    EXPECT_TRUE(view.isEnabled(Control::Start));
  }
}

// The program's end stops a recording through the Stop action and returns with the file
// closed: from a running recording, from a tail already being written, and from under a
// message that an ending waits on.
TEST_F(LargeTailTest, StopRecordingForTheProgramsEndClosesTheFileBeforeItReturns) {
  enum class From { Running, Tail, MessageOfAFailedDrain };
  const struct {
    const char* name;
    From from;
  } cases[] = {
      {"running", From::Running},
      {"tail under way", From::Tail},
      {"under the message of a failed drain", From::MessageOfAFailedDrain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    blocks = Blocks{};
    lib.ready.clear();
    lib.results.clear();
    view.messages.clear();
    view.whileMessageShown = nullptr;
    startRecording();
    addDistinctPairs(kTailPairs);
    EXPECT_TRUE(form.IsRecording());
    switch (c.from) {
      case From::Running:
        form.StopRecording();
        break;
      case From::Tail:
        form.OnStop();
        ASSERT_TRUE(form.IsRecording());
        form.StopRecording();
        break;
      case From::MessageOfAFailedDrain:
        lib.results["Get_Status"] = 9;
        view.whileMessageShown = [&] {
          view.whileMessageShown = nullptr;
          lib.results.clear();
          form.StopRecording();
          EXPECT_FALSE(form.IsRecording());
        };
        form.OnTimer(kDrainTimer);
        break;
    }
    EXPECT_FALSE(form.IsRecording());
    EXPECT_EQ(lib.callsTo("Ad_Stop"), Strings{"Ad_Stop(0)"});
    expectDistinctLines(fileLines(), kTailPairs);
    EXPECT_EQ(blocks.lines.size(), static_cast<std::size_t>(kTailPairs));
    EXPECT_TRUE(blocks.ended);
    EXPECT_TRUE(view.timers.count(kDrainTimer) == 0);
    EXPECT_EQ(view.text(Control::Status), "TotalLen = " + std::to_string(kTailPairs));
  }
  form.StopRecording();  // nothing records: nothing happens
  EXPECT_EQ(lib.callsTo("Ad_Stop").size(), 1u);
}

TEST_F(LargeTailTest, PanelDestroyedWhileTheTailIsWrittenKeepsEveryDrainedLine) {
  {
    FakePanelView window;
    window.saveAnswer = path_;
    DevForm panel(api, window, "vorpane");
    panel.setRecordingListener(&blocks);
    panel.OnCreate();
    panel.OpenForDevice(0);
    panel.OnStart();
    addDistinctPairs(kTailPairs);
    panel.OnStop();
    ASSERT_TRUE(panel.recording());
    // Part of the tail is still unfetched here, so the destructor has to go on fetching as well as
    // writing, with no further timer ticks to help it.
    ASSERT_FALSE(lib.ready.empty()) << "the test needs a tail still in the library";
  }
  expectDistinctLines(fileLines(), kTailPairs);
}

}  // namespace
}  // namespace vorpane::testing
