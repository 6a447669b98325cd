#include "dev_form.h"

#include <algorithm>
#include <new>

#include "field_exchange.h"
#include "recording_values.h"
#include "translatable.h"

namespace vorpane {

namespace {

// The texts of the panel's own messages (the library's result texts are EtcFunc's).
constexpr const char* kOutOfRangeText = "Cycle is outside the range.";
constexpr const char* kOutOfRangeCaption = "ERROR";
constexpr const char* kNotIntegerPrompt = QT_TRANSLATE_NOOP("DevForm", "整数を入力してください。");
constexpr const char* kNotNumberPrompt = QT_TRANSLATE_NOOP("DevForm", "数字を入力してください。");
constexpr const char* kRealRangePrompt =
    QT_TRANSLATE_NOOP("DevForm", "%1 から %2 までの数字を入力してください。");
constexpr const char* kIntegerRangePrompt =
    QT_TRANSLATE_NOOP("DevForm", "%1 から %2 までの整数を入力してください。");
constexpr const char* kUnitLinePrefix = "ID = ";
// Channels and trigger channel under which only the level rules of the trigger types apply.
constexpr std::uint8_t kBothChannels = 2;
// The actual period of a request that does not read or lies outside what is allowed.
constexpr const char* kNoActual = "—";
// The sample clock's actual period with the external clock: the unit's input sets it.
constexpr const char* kExternalClockActual = QT_TRANSLATE_NOOP("DevForm", "外部クロック入力");
// Two lines, each translated on its own when shown.
constexpr const char* kClockChoiceWhat = QT_TRANSLATE_NOOP(
    "DevForm", "CLOCK は、Clock Out で D1 からクロックを出力している間の表示です。");
constexpr const char* kClockChoiceHow = QT_TRANSLATE_NOOP(
    "DevForm", "クロックを出力するには、周期を Request に入力して Clock Out を押してください。");

std::string fillTwo(std::string pattern, const std::string& first, const std::string& second) {
  pattern.replace(pattern.find("%1"), 2, first);
  pattern.replace(pattern.find("%2"), 2, second);
  return pattern;
}

// The prompt of a value outside its range, for the fields that have one of their own.
std::string rangePrompt(Control id) {
  switch (id) {
    case Control::PreTrigger:
      return fillTwo(translatedText("DevForm", kIntegerRangePrompt), formatInteger(0),
                     formatInteger(kPreTriggerMax));
    case Control::TriggerLevel:
      return fillTwo(translatedText("DevForm", kRealRangePrompt), formatReal(-2.5),
                     formatReal(2.5));
    default:
      return fillTwo(translatedText("DevForm", kRealRangePrompt), formatReal(0.0),
                     formatReal(50.0));
  }
}

}  // namespace

std::unique_ptr<std::int16_t[]> allocateSampleArray(std::size_t entries) {
  return std::unique_ptr<std::int16_t[]>(new (std::nothrow) std::int16_t[entries]);
}

DevForm::DevForm(const PelmorApi& api, PanelView& view, std::string appTitle,
                 SampleArrayAllocator allocate)
    : api_(api), view_(view), appTitle_(std::move(appTitle)), allocate_(std::move(allocate)) {}

DevForm::~DevForm() {
  // Every drained line goes into the file, the rest of a block still being written included;
  // outputFile_ then closes itself. The listener may be gone already and is not told.
  if (!outputFile_) return;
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

void DevForm::showMessage(const std::string& message, const std::string& caption,
                          MessageOwner owner, MessageIcon icon) {
  // Every message of a panel names its unit: several panels may speak at once.
  const std::string text = message + "\n" + kUnitLinePrefix + std::to_string(deviceId_);
  if (openDialogs_ > 0) {
    // A timer tick while one of the panel's dialogs waits: a lasting failure must not pile up
    // one message per tick, and a new one is not lost either.
    const bool known =
        text == shownText_ || std::any_of(waiting_.begin(), waiting_.end(),
                                          [&](const Message& m) { return m.text == text; });
    if (!known) waiting_.push_back({text, caption, owner, icon});
    return;
  }
  present({text, caption, owner, icon});
  showWaitingMessages();
}

void DevForm::present(const Message& message) {
  ModalScope scope(*this);
  shownText_ = message.text;
  view_.showMessage(message.text, message.caption, message.owner, message.icon);
  shownText_.clear();
}

void DevForm::showWaitingMessages() {
  while (openDialogs_ == 0 && !waiting_.empty()) {
    const Message next = waiting_.front();
    waiting_.erase(waiting_.begin());
    present(next);
  }
}

// --- Bound values ---------------------------------------------------------------------------

std::uint8_t DevForm::recordedChannels() const {
  return channelMode(view_.isChecked(Control::UseCh1) ? 1 : 0,
                     view_.isChecked(Control::UseCh2) ? 1 : 0);
}

FieldVerdict DevForm::verdict(Control id) const {
  const auto found = verdicts_.find(id);
  return found == verdicts_.end() ? FieldVerdict::Accepted : found->second;
}

void DevForm::readNumber(Control id, std::int32_t& field) {
  const FieldRead read = readNumberField(id, view_.text(id), recordedChannels());
  verdicts_[id] = read.verdict;
  // A value outside what any field holds leaves the field as it was.
  if (read.verdict != FieldVerdict::NotInteger && read.value >= INT32_MIN &&
      read.value <= INT32_MAX)
    field = static_cast<std::int32_t>(read.value);
}

void DevForm::readNumber(Control id, double& field) {
  const FieldRead read = readNumberField(id, view_.text(id), recordedChannels());
  verdicts_[id] = read.verdict;
  if (read.verdict != FieldVerdict::NotNumber) field = read.value;
}

bool DevForm::fieldMatters(Control id) const {
  const int type = fields_.triggerTypeIndex;
  switch (id) {
    case Control::TriggerLevel:
      return triggerTakesLevel(type);
    case Control::Hysteresis:
      return type == 4 || type == 5;
    case Control::SampleClockRequest:
      return fields_.clockSourceIndex == 1;
    default:
      return true;
  }
}

void DevForm::markFields() {
  for (Control id : kNumberFields) {
    const bool refused = fieldMatters(id) && verdict(id) != FieldVerdict::Accepted;
    std::string problem = refused ? fieldHint(id, recordedChannels()) : std::string();
    // A level that reads but that the trigger type refuses with this hysteresis is marked with
    // the type's rule.
    if (id == Control::TriggerLevel && !refused && fieldMatters(Control::TriggerLevel) &&
        (verdict(Control::Hysteresis) == FieldVerdict::Accepted ||
         !fieldMatters(Control::Hysteresis))) {
      const PanelFields& f = fields_;
      const std::int16_t level = triggerLevelCode(f.triggerTypeIndex, f.triggerLevelVolts);
      const std::int16_t hysteresis = hysteresisCode(f.triggerTypeIndex, f.hysteresisMillivolts);
      // The channel rule is left to Start: it names a list, not this field.
      if (const auto why = triggerRefusal(f.triggerTypeIndex, level, hysteresis, kBothChannels, 0))
        problem = *why;
    }
    view_.markField(id, problem);
  }
}

bool DevForm::refused(Control id) {
  if (!fieldMatters(id) || verdict(id) == FieldVerdict::Accepted) return false;
  const std::uint8_t channels = recordedChannels();
  const std::string hint = fieldHint(id, channels);
  const bool request = id == Control::ClockOutRequest || id == Control::SampleClockRequest;
  if (verdict(id) == FieldVerdict::OutOfRange && request) {
    // The clock requests' own message, with what is allowed.
    showMessage(std::string(kOutOfRangeText) + "\n" + hint, kOutOfRangeCaption, MessageOwner::Panel,
                MessageIcon::None);
  } else {
    std::string prompt = isIntegerField(id) ? kNotIntegerPrompt : kNotNumberPrompt;
    if (verdict(id) == FieldVerdict::OutOfRange) prompt = rangePrompt(id);
    showMessage(prompt + "\n" + hint, appTitle_, MessageOwner::Panel, MessageIcon::Warning);
  }
  view_.focusAndSelectAll(id);
  return true;
}

bool DevForm::ReadControls() {
  PanelFields& f = fields_;
  f.d0ModeIndex = view_.selectedIndex(Control::D0Mode);
  f.d1ModeIndex = view_.selectedIndex(Control::D1Mode);
  readNumber(Control::ClockOutRequest, f.clockOutRequestNs);
  f.ch1VoltsText = view_.text(Control::Ch1Volts);
  f.ch2VoltsText = view_.text(Control::Ch2Volts);
  f.triggerTypeIndex = view_.selectedIndex(Control::TriggerType);
  f.triggerChannelIndex = view_.selectedIndex(Control::TriggerChannel);
  readNumber(Control::TriggerLevel, f.triggerLevelVolts);
  readNumber(Control::Hysteresis, f.hysteresisMillivolts);
  readNumber(Control::PreTrigger, f.preTriggerLength);
  f.useCh1 = view_.isChecked(Control::UseCh1) ? 1 : 0;
  f.useCh2 = view_.isChecked(Control::UseCh2) ? 1 : 0;
  f.clockSourceIndex = view_.isChecked(Control::ClockExternal)   ? 0
                       : view_.isChecked(Control::ClockInternal) ? 1
                                                                 : -1;
  readNumber(Control::SampleClockRequest, f.sampleClockRequestNs);
  f.statusText = view_.text(Control::Status);
  markFields();
  for (Control id : kNumberFields) {
    if (fieldMatters(id) && verdict(id) != FieldVerdict::Accepted) return false;
  }
  return true;
}

void DevForm::writeNumberText(Control id, const std::string& text) {
  // What the user typed stays as typed: a refused text until it is corrected, an accepted one
  // that already reads as the field's value.
  if (writtenOnce_ && verdict(id) != FieldVerdict::Accepted) return;
  if (writtenOnce_ && readNumberField(id, view_.text(id), recordedChannels()).value ==
                          readNumberField(id, text, recordedChannels()).value)
    return;
  view_.setText(id, text);
}

void DevForm::WriteControls() {
  const PanelFields& f = fields_;
  view_.select(Control::D0Mode, f.d0ModeIndex);
  view_.select(Control::D1Mode, f.d1ModeIndex);
  writeNumberText(Control::ClockOutRequest, formatInteger(f.clockOutRequestNs));
  view_.setText(Control::Ch1Volts, f.ch1VoltsText);
  view_.setText(Control::Ch2Volts, f.ch2VoltsText);
  view_.select(Control::TriggerType, f.triggerTypeIndex);
  view_.select(Control::TriggerChannel, f.triggerChannelIndex);
  writeNumberText(Control::TriggerLevel, formatReal(f.triggerLevelVolts));
  writeNumberText(Control::Hysteresis, formatReal(f.hysteresisMillivolts));
  writeNumberText(Control::PreTrigger, formatInteger(f.preTriggerLength));
  view_.setChecked(Control::UseCh1, f.useCh1 != 0);
  view_.setChecked(Control::UseCh2, f.useCh2 != 0);
  view_.setChecked(Control::ClockExternal, f.clockSourceIndex == 0);
  view_.setChecked(Control::ClockInternal, f.clockSourceIndex == 1);
  writeNumberText(Control::SampleClockRequest, formatInteger(f.sampleClockRequestNs));
  view_.setText(Control::Status, f.statusText);
  writtenOnce_ = true;
}

void DevForm::OnFieldEdited() {
  ReadControls();
  showSampleClockActual();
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
  ReadControls();
  view_.setCaption("ID = " + std::to_string(deviceId_) + "  Panel");
  const std::int16_t result = api_.DIO_Status(deviceId_, lineModes_.data());
  if (result != 0) {
    showResult(result);
    view_.hide();
  } else {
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
  UpdateClockOutActual();
  UpdateSampleClockActual();
  view_.startTimer(kLevelsTimer, kPanelTimerPeriodMs);
}

void DevForm::OnTimer(int number) {
  // Ticks go on while one of the panel's dialogs waits: a recording is drained all the time.
  if (number == kLevelsTimer) {
    if (api_.Chk(deviceId_) != 0) {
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
  view_.setText(Control::D0Level, (levels & 0x01) ? "High" : "Low");
  view_.setText(Control::D1Level, (levels & 0x02) ? "High" : "Low");
}

// --- Actual periods ---------------------------------------------------------------------------

void DevForm::showActual(Control request, double (*actual)(std::int32_t), std::int32_t value,
                         Control label) {
  if (verdict(request) != FieldVerdict::Accepted) {
    view_.setText(label, kNoActual);
    return;
  }
  const double ns = std::clamp(actual(value), 0.0, static_cast<double>(INT32_MAX));
  view_.setText(label, etc_.FormatThousands(static_cast<std::int32_t>(ns)));
}

void DevForm::showSampleClockActual() {
  if (fields_.clockSourceIndex == 0) {
    view_.setText(Control::SampleClockActual, kExternalClockActual);
    return;
  }
  showActual(Control::SampleClockRequest, api_.IntClk, fields_.sampleClockRequestNs,
             Control::SampleClockActual);
}

void DevForm::UpdateClockOutActual() {
  ReadControls();
  showActual(Control::ClockOutRequest, api_.ExtTimer, fields_.clockOutRequestNs,
             Control::ClockOutActual);
}

void DevForm::UpdateSampleClockActual() {
  ReadControls();
  showSampleClockActual();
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
  lineModes_[line] = static_cast<std::uint8_t>(modeIndex);
  if (modeIndex != 0) applyLineOutput(line);
  applyLineDirection(line);
}

void DevForm::OnD0ModeChange() {
  ReadControls();
  const int mode = fields_.d0ModeIndex;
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
      fields_.d1ModeIndex = lineModes_[1];
      // CLOCK cannot be chosen: say how the clock output is started instead.
      if (mode == 3) {
        WriteControls();
        showMessage(std::string(kClockChoiceWhat) + "\n" + kClockChoiceHow, appTitle_,
                    MessageOwner::Panel, MessageIcon::None);
        return;
      }
    }
  }
  WriteControls();
}

// --- Clock output, conversion, trigger controls ---------------------------------------------

void DevForm::OnClockOut() {
  ReadControls();
  if (!refused(Control::ClockOutRequest)) {
    const std::int16_t result = api_.ExtTimer_Set(deviceId_, fields_.clockOutRequestNs);
    if (result != 0) {
      showResult(result);
    } else {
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
      continue;
    }
    *texts[channel] = formatVolts(codeToVolts(static_cast<std::int16_t>(code)));
  }
  WriteControls();
}

void DevForm::UpdateTriggerControls() {
  ReadControls();
  const unsigned type = static_cast<unsigned>(fields_.triggerTypeIndex);
  if (type > 9) return;
  const bool signal = type >= 4;
  view_.setEnabled(Control::TriggerChannel, signal);
  view_.setEnabled(Control::TriggerLevel, signal);
  view_.setEnabled(Control::Hysteresis, type == 4 || type == 5);
}

void DevForm::OnClockExternal() {
  view_.setEnabled(Control::SampleClockRequest, false);
  UpdateSampleClockActual();
}

void DevForm::OnClockInternal() {
  view_.setEnabled(Control::SampleClockRequest, true);
  UpdateSampleClockActual();
}

void DevForm::OnClose() {
  // A tail already being written goes on while the panel is hidden.
  if (recording() && !ending_ && !tailEnd_) stopRecording();
  view_.stopTimer(kLevelsTimer);
  view_.hide();
}

}  // namespace vorpane
