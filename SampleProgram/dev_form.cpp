#include "dev_form.h"

#include <algorithm>
#include <new>

#include "field_exchange.h"
#include "recording_values.h"
#include "translatable.h"

namespace vorpane {

namespace {

constexpr const char* kOutOfRangeText = "Cycle is outside the range.";
constexpr const char* kOutOfRangeCaption = "ERROR";
constexpr std::int32_t kPreTriggerMax = 1048576;

// The pattern must hold both placeholders: for a missing one find returns npos and replace throws
// std::out_of_range.
std::string fillTwo(std::string pattern, const std::string& first, const std::string& second) {
  pattern.replace(pattern.find("%1"), 2, first);
  pattern.replace(pattern.find("%2"), 2, second);
  return pattern;
}

}  // namespace

// The nothrow form gives an empty pointer instead of an exception, which OnStart turns into a
// message. The entries are left uninitialised.
std::unique_ptr<std::int16_t[]> allocateSampleArray(std::size_t entries) {
  return std::unique_ptr<std::int16_t[]>(new (std::nothrow) std::int16_t[entries]);
}

// Only references to the library table and the view are kept, so both must outlive the form; the
// destructor may still call the library.
DevForm::DevForm(const PelmorApi& api, PanelView& view, std::string appTitle,
                 SampleArrayAllocator allocate)
    : api_(api), view_(view), appTitle_(std::move(appTitle)), allocate_(std::move(allocate)) {}

DevForm::~DevForm() {
  // Every drained line goes into the file, the rest of a block still being written included;
  // outputFile_ then closes itself. The listener may be gone already and is not told.
  if (!outputFile_) return;
  // The pending block goes first, because the drain below refills the arrays from entry 0. With
  // 300000 entries drained and 131072 written, 168928 lines are added here.
  if (blockPending()) {
    outputFile_->append(ch1Samples_.get() + blockWritten_, ch2Samples_.get() + blockWritten_,
                        blockCount_ - blockWritten_);
  }
  // A stop's tail not fetched in full: the rest is still in the library, and the program is
  // ending, so it comes in one drain.
  if (tailEnd_ && !tailFetched_) {
    std::int32_t count = kSampleArrayEntries;
    if (api_.Get_Data(deviceId_, ch1Samples_.get(), ch2Samples_.get(), &count) == 0) {
      outputFile_->append(ch1Samples_.get(), ch2Samples_.get(),
                          std::clamp<std::int32_t>(count, 0, kSampleArrayEntries));
    }
  }
}

void DevForm::showResult(std::int16_t code) {
  etc_.ShowReturnError(messageRoute_, code);
}

void DevForm::showMessage(const std::string& text, const std::string& caption, MessageOwner owner,
                          MessageIcon icon) {
  if (openDialogs_ > 0) {
    // A timer tick while one of the panel's dialogs waits: a lasting failure must not pile up
    // one message per tick, and a new one is not lost either.
    const bool known =
        text == shownText_ || std::any_of(waiting_.begin(), waiting_.end(),
                                          [&](const Message& m) { return m.text == text; });
    // Only the text is compared, so a repeat with another caption or icon is dropped too.
    if (!known) waiting_.push_back({text, caption, owner, icon});
    return;
  }
  present({text, caption, owner, icon});
  // Ticks that ran while the message was open may have queued others; they follow now, oldest
  // first.
  showWaitingMessages();
}

void DevForm::present(const Message& message) {
  ModalScope scope(*this);
  // Recorded before the dialog opens so that a tick under it recognises a repeat, and cleared
  // afterwards so that the same failure can be reported again later.
  shownText_ = message.text;
  view_.showMessage(message.text, message.caption, message.owner, message.icon);
  shownText_.clear();
}

void DevForm::showWaitingMessages() {
  while (openDialogs_ == 0 && !waiting_.empty()) {
    // Copied and removed before it is shown: a tick during present may append to waiting_, which
    // could invalidate a reference into it. The loop then picks up the new entry as well.
    const Message next = waiting_.front();
    waiting_.erase(waiting_.begin());
    present(next);
  }
}

// --- Bound values ---------------------------------------------------------------------------

void DevForm::refuse(Control id, const std::string& prompt) {
  showMessage(prompt, appTitle_, MessageOwner::Panel, MessageIcon::Warning);
  view_.focusAndSelectAll(id);
}

bool DevForm::readIntegerField(Control id, std::int32_t& field, std::int32_t low, std::int32_t high,
                               bool limited) {
  const auto value = parseInteger(view_.text(id));
  if (!value) {
    refuse(id, QT_TRANSLATE_NOOP("DevForm", "整数を入力してください。"));
    return false;
  }
  field = *value;
  if (limited && (field < low || field > high)) {
    refuse(id, fillTwo(translatedText("DevForm",
                                      QT_TRANSLATE_NOOP(
                                          "DevForm", "%1 から %2 までの整数を入力してください。")),
                       formatInteger(low), formatInteger(high)));
    return false;
  }
  return true;
}

bool DevForm::readRealField(Control id, double& field, double low, double high) {
  const auto value = parseReal(view_.text(id));
  if (!value) {
    refuse(id, QT_TRANSLATE_NOOP("DevForm", "数字を入力してください。"));
    return false;
  }
  field = *value;
  if (field < low || field > high) {
    refuse(id, fillTwo(translatedText("DevForm",
                                      QT_TRANSLATE_NOOP(
                                          "DevForm", "%1 から %2 までの数字を入力してください。")),
                       formatReal(low), formatReal(high)));
    return false;
  }
  return true;
}

// The fields are filled in the order below, so after a refusal the later ones keep their previous
// values: a bad trigger level leaves the channel choices and the clock source as they were.
bool DevForm::ReadControls() {
  PanelFields& f = fields_;
  f.d0ModeIndex = view_.selectedIndex(Control::D0Mode);
  f.d1ModeIndex = view_.selectedIndex(Control::D1Mode);
  // Read without limits because the range is judged where the value is used: OnClockOut shows its
  // own message and updateActual blanks the label.
  if (!readIntegerField(Control::ClockOutRequest, f.clockOutRequestNs, 0, 0, false)) return false;
  f.ch1VoltsText = view_.text(Control::Ch1Volts);
  f.ch2VoltsText = view_.text(Control::Ch2Volts);
  f.triggerTypeIndex = view_.selectedIndex(Control::TriggerType);
  f.triggerChannelIndex = view_.selectedIndex(Control::TriggerChannel);
  if (!readRealField(Control::TriggerLevel, f.triggerLevelVolts, -2.5, 2.5)) return false;
  if (!readRealField(Control::Hysteresis, f.hysteresisMillivolts, 0.0, 50.0)) return false;
  if (!readIntegerField(Control::PreTrigger, f.preTriggerLength, 0, kPreTriggerMax, true))
    return false;
  f.useCh1 = view_.isChecked(Control::UseCh1) ? 1 : 0;
  f.useCh2 = view_.isChecked(Control::UseCh2) ? 1 : 0;
  f.clockSourceIndex = view_.isChecked(Control::ClockExternal)   ? 0
                       : view_.isChecked(Control::ClockInternal) ? 1
                                                                 : -1;
  if (!readIntegerField(Control::SampleClockRequest, f.sampleClockRequestNs, 0, 0, false))
    return false;
  f.statusText = view_.text(Control::Status);
  return true;
}

// Overwrites what the controls hold, so text that did not parse is replaced by the last stored
// value.
void DevForm::WriteControls() {
  const PanelFields& f = fields_;
  view_.select(Control::D0Mode, f.d0ModeIndex);
  view_.select(Control::D1Mode, f.d1ModeIndex);
  view_.setText(Control::ClockOutRequest, formatInteger(f.clockOutRequestNs));
  view_.setText(Control::Ch1Volts, f.ch1VoltsText);
  view_.setText(Control::Ch2Volts, f.ch2VoltsText);
  view_.select(Control::TriggerType, f.triggerTypeIndex);
  view_.select(Control::TriggerChannel, f.triggerChannelIndex);
  view_.setText(Control::TriggerLevel, formatReal(f.triggerLevelVolts));
  view_.setText(Control::Hysteresis, formatReal(f.hysteresisMillivolts));
  view_.setText(Control::PreTrigger, formatInteger(f.preTriggerLength));
  view_.setChecked(Control::UseCh1, f.useCh1 != 0);
  view_.setChecked(Control::UseCh2, f.useCh2 != 0);
  view_.setChecked(Control::ClockExternal, f.clockSourceIndex == 0);
  view_.setChecked(Control::ClockInternal, f.clockSourceIndex == 1);
  view_.setText(Control::SampleClockRequest, formatInteger(f.sampleClockRequestNs));
  view_.setText(Control::Status, f.statusText);
}

// --- Opening and the level timer --------------------------------------------------------------

void DevForm::OnCreate() {
  fields_.clockOutRequestNs = 1000;
  fields_.sampleClockRequestNs = 100000;
  fields_.triggerTypeIndex = 0;
  fields_.triggerChannelIndex = 0;
  fields_.useCh1 = 1;
  fields_.useCh2 = 1;
  fields_.clockSourceIndex = 1;
  WriteControls();
}

void DevForm::OpenForDevice(std::int16_t deviceId) {
  deviceId_ = deviceId;
  // Read first, so that WriteControls below puts the panel's own settings back together with the
  // unit's line modes.
  ReadControls();
  view_.setCaption("ID = " + std::to_string(deviceId_) + "  Panel");
  const std::int16_t result = api_.DIO_Status(deviceId_, lineModes_.data());
  if (result != 0) {
    showResult(result);
    view_.hide();
  } else {
    // The unit's mode word serves directly as the list index: 0 INPUT, 1 LOW, 2 HIGH and, on D1, 3
    // CLOCK.
    fields_.d0ModeIndex = lineModes_[0];
    fields_.d1ModeIndex = lineModes_[1];
  }
  WriteControls();
  // A panel reopened while its recording runs keeps the running set, Stop included, so that
  // the recording can still be stopped.
  if (!recording()) {
    view_.setEnabled(Control::TriggerChannel, false);
    view_.setEnabled(Control::TriggerLevel, false);
    view_.setEnabled(Control::Hysteresis, false);
    view_.setEnabled(Control::Stop, false);
  }
  // Both updates read the controls again, so they come after WriteControls; before it, the old
  // selections would replace the modes just read.
  UpdateClockOutActual();
  UpdateSampleClockActual();
  view_.startTimer(kLevelsTimer, kPanelTimerPeriodMs);
}

void DevForm::OnTimer(int number) {
  // Ticks go on while one of the panel's dialogs waits: a recording is drained all the time.
  if (number == kLevelsTimer) {
    if (api_.Chk(deviceId_) != 0) {
      // Hidden and stopped before the recording is ended, since that may wait on a message while
      // further ticks arrive.
      view_.hide();
      view_.stopTimer(kLevelsTimer);
      if (recording() && !ending_ && !tailEnd_) endRecordingOnItsOwn(EndCause::UnitRemoved);
    } else {
      ShowLineLevels();
    }
  } else if (number == kDrainTimer) {
    DrainRecording();
  }
}

void DevForm::ShowLineLevels() {
  std::uint8_t levels = 0;
  const std::int16_t result = api_.DIO_In(deviceId_, &levels);
  if (result != 0) {
    // Stopped before the message, so that the ticks under it do not ask again.
    view_.stopTimer(kLevelsTimer);
    showResult(result);
    view_.hide();
    return;
  }
  // Bit 0 is D0 and bit 1 is D1: a value of 2 shows D0 as Low and D1 as High.
  view_.setText(Control::D0Level, (levels & 0x01) ? "High" : "Low");
  view_.setText(Control::D1Level, (levels & 0x02) ? "High" : "Low");
}

// --- Actual periods ---------------------------------------------------------------------------

void DevForm::updateActual(std::int32_t request, std::int32_t low, std::int32_t high,
                           double (*actual)(std::int32_t), Control label) {
  // A request outside the range blanks the label and never reaches the library's calculation.
  if (request < low || request > high) {
    view_.setText(label, "");
    return;
  }
  // Clamped so that the cast cannot overflow; the cast then drops the fraction, so 1041.7 is shown
  // as 1041.
  const double ns = std::clamp(actual(request), 0.0, static_cast<double>(INT32_MAX));
  view_.setText(label, etc_.FormatThousands(static_cast<std::int32_t>(ns)));
}

void DevForm::UpdateClockOutActual() {
  ReadControls();
  updateActual(fields_.clockOutRequestNs, kClockOutMinNs, kClockOutMaxNs, api_.ExtTimer,
               Control::ClockOutActual);
}

void DevForm::UpdateSampleClockActual() {
  ReadControls();
  updateActual(fields_.sampleClockRequestNs, kSampleClockMinNs, kSampleClockMaxNs, api_.IntClk,
               Control::SampleClockActual);
}

// --- Digital lines ----------------------------------------------------------------------------

void DevForm::applyLineDirection(std::uint8_t line) {
  const std::uint8_t direction = lineModes_[line] != 0 ? 1 : 0;
  const std::int16_t result = api_.DIO_Dir(deviceId_, line, direction);
  if (result != 0) showResult(result);
}

void DevForm::applyLineOutput(std::uint8_t line) {
  const std::uint8_t level = lineModes_[line] == 2 ? 1 : 0;
  const std::int16_t result = api_.DIO_Out(deviceId_, line, level);
  if (result != 0) showResult(result);
}

// INPUT, LOW and HIGH; an output gets its level before it becomes an output.
void DevForm::chooseLineMode(std::uint8_t line, int modeIndex) {
  // Stored first because both apply functions take their value from lineModes_: LOW (1) gives
  // level 0 and direction 1, HIGH (2) gives level 1 and direction 1, INPUT (0) only direction 0.
  lineModes_[line] = static_cast<std::uint8_t>(modeIndex);
  if (modeIndex != 0) applyLineOutput(line);
  applyLineDirection(line);
}

void DevForm::OnD0ModeChange() {
  ReadControls();
  const int mode = fields_.d0ModeIndex;
  // An index of -1, no selection, must not get through: cast to a byte it would be 255 and count
  // as an output.
  if (mode >= 0 && mode <= 2) chooseLineMode(0, mode);
}

void DevForm::OnD1ModeChange() {
  ReadControls();
  const int mode = fields_.d1ModeIndex;
  if (mode >= 0 && mode <= 2) chooseLineMode(1, mode);
  // HIGH and CLOCK end with the unit's own word on D1: CLOCK only sticks while the clock
  // output runs.
  if (mode == 2 || mode == 3) {
    const std::int16_t result = api_.DIO_Status(deviceId_, lineModes_.data());
    if (result != 0) {
      view_.stopTimer(kLevelsTimer);
      showResult(result);
      view_.hide();
    } else if (lineModes_[1] != 3) {
      // If CLOCK is chosen while the unit reports LOW, 1 replaces 3 here and WriteControls moves
      // the selection back.
      fields_.d1ModeIndex = lineModes_[1];
    }
  }
  WriteControls();
}

// --- Clock output, conversion, trigger controls ---------------------------------------------

void DevForm::OnClockOut() {
  ReadControls();
  const std::int32_t request = fields_.clockOutRequestNs;
  if (request < kClockOutMinNs || request > kClockOutMaxNs) {
    showMessage(kOutOfRangeText, kOutOfRangeCaption, MessageOwner::Panel, MessageIcon::None);
  } else {
    const std::int16_t result = api_.ExtTimer_Set(deviceId_, request);
    if (result != 0) {
      showResult(result);
    } else {
      // The clock output occupies D1, so its selection follows to CLOCK.
      fields_.d1ModeIndex = 3;
    }
  }
  WriteControls();
}

void DevForm::OnConvert() {
  ReadControls();
  std::string* texts[2] = {&fields_.ch1VoltsText, &fields_.ch2VoltsText};
  for (std::uint8_t channel = 0; channel < 2; ++channel) {
    std::uint16_t code = 0;
    const std::int16_t result = api_.Ad_Single(deviceId_, channel, &code);
    if (result != 0) {
      showResult(result);
      // A failed channel keeps its old text, and the other one is still converted.
      continue;
    }
    *texts[channel] = formatVolts(codeToVolts(static_cast<std::int16_t>(code)));
  }
  WriteControls();
}

void DevForm::UpdateTriggerControls() {
  ReadControls();
  // As unsigned, an index of -1 becomes a huge number, so the one comparison below rejects it
  // along with those above 9.
  const unsigned type = static_cast<unsigned>(fields_.triggerTypeIndex);
  if (type > 9) return;
  const bool signal = type >= 4;
  // Types 4 to 9 use a channel and a level, but only 4 and 5 a hysteresis: type 6 enables the
  // first two controls and disables the third.
  view_.setEnabled(Control::TriggerChannel, signal);
  view_.setEnabled(Control::TriggerLevel, signal);
  view_.setEnabled(Control::Hysteresis, type == 4 || type == 5);
}

// SetRecordingControls keeps the same rule when a recording ends: the period can be edited only
// with the internal clock.
void DevForm::OnClockExternal() {
  view_.setEnabled(Control::SampleClockRequest, false);
}

void DevForm::OnClockInternal() {
  view_.setEnabled(Control::SampleClockRequest, true);
}

void DevForm::OnClose() {
  // A tail already being written goes on while the panel is hidden.
  if (recording() && !ending_ && !tailEnd_) stopRecording();
  // Only the level timer stops here; the drain timer has to run on until a remaining tail is
  // written, and closeRecording stops it.
  view_.stopTimer(kLevelsTimer);
  view_.hide();
}

}  // namespace vorpane
