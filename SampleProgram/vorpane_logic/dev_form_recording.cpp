// The panel's recording: Start, the drain on timer 2, Stop and Soft Trigger.
#include <pelmordrv.h>

#include <algorithm>
#include <optional>

#include "dev_form.h"
#include "recording_sidecar.h"
#include "recording_values.h"
#include "sidecar.h"
#include "translatable.h"

namespace vorpane {
namespace {

constexpr const char* kErrorCaption = "ERROR";
constexpr const char* kNoMemoryText =
    QT_TRANSLATE_NOOP("DevForm", "記録用のメモリ (8 MiB) を確保できませんでした。");
constexpr const char* kCannotCreateText =
    QT_TRANSLATE_NOOP("DevForm", "ファイルを作成できませんでした。");
constexpr const char* kNotStartedText = QT_TRANSLATE_NOOP("DevForm", "記録は開始していません。");
// What the library reports of a capture (its CaptureState).
constexpr std::uint8_t kCaptureFull = PELMOR_STATE_FULL;
constexpr std::uint8_t kCaptureOrderError = PELMOR_STATE_ORDER_ERROR;
constexpr std::uint8_t kCaptureEnded = PELMOR_STATE_ENDED;
// Drain ticks that must find a capture ended before the panel ends the recording: the library
// may learn that a unit is gone a moment after its worker has failed on it.
constexpr int kEndedTicksBeforeEnding = 2;
// Lines written per event-loop turn, and pairs fetched per turn of a stop's final drain:
// fetching, formatting and writing a slice takes a few milliseconds, so a full ring (2,097,152
// pairs) goes out in 16 turns with the window answering between them.
constexpr std::int32_t kDrainSliceLines = 131072;

// "1,234 行を保存しました。": the last line of a message that ends a recording.
std::string savedLinesText(const EtcFunc& etc, std::int32_t lines) {
  std::string text =
      translatedText("DevForm", QT_TRANSLATE_NOOP("DevForm", "%1 行を保存しました。"));
  text.replace(text.find("%1"), 2, etc.FormatThousands(lines));
  return text;
}

std::int32_t limitToArrays(std::int32_t count) {
  return std::clamp<std::int32_t>(count, 0, kSampleArrayEntries);
}

}  // namespace

void DevForm::showFileError(const char* what, const std::string& path, const std::string& why) {
  showMessage(
      std::string(what) + "\n" + path + "\n" + why + "\n" + savedLinesText(etc_, totalLength_),
      kErrorCaption, MessageOwner::Panel, MessageIcon::None);
}

bool DevForm::startRefused() {
  const PanelFields& f = fields_;
  const auto why =
      triggerRefusal(f.triggerTypeIndex, triggerLevelCode(f.triggerTypeIndex, f.triggerLevelVolts),
                     hysteresisCode(f.triggerTypeIndex, f.hysteresisMillivolts),
                     channelMode(f.useCh1, f.useCh2), f.triggerChannelIndex);
  if (!why) return false;
  // The message the library's refusal would bring, with the settings to change.
  showMessage(EtcFunc::ResultText(PELMOR_RESULT_PARAMETER) + "\n" + *why, kReturnErrorCaption,
              MessageOwner::Panel, MessageIcon::None);
  return true;
}

void DevForm::OnStart() {
  if (recording() || openDialogs_ > 0) return;
  // Everything the library would refuse is refused before a file is asked for, and nothing
  // happens then: the recording always runs with what the panel shows.
  ReadControls();
  for (Control id : {Control::TriggerLevel, Control::Hysteresis, Control::PreTrigger,
                     Control::SampleClockRequest}) {
    if (refused(id)) return;
  }
  if (startRefused()) return;
  const PanelFields& f = fields_;
  const std::int32_t period = clockPeriodNs(f.clockSourceIndex, f.sampleClockRequestNs);
  const std::int16_t level = triggerLevelCode(f.triggerTypeIndex, f.triggerLevelVolts);
  const std::int16_t hysteresis = hysteresisCode(f.triggerTypeIndex, f.hysteresisMillivolts);

  std::optional<std::string> path;
  {
    ModalScope scope(*this);
    path = view_.askSaveFileName();
  }
  showWaitingMessages();
  if (!path || recording()) return;

  // The arrays come before anything is started: a recording never runs without room for its
  // samples.
  auto ch1 = allocate_(kSampleArrayEntries);
  auto ch2 = allocate_(kSampleArrayEntries);
  if (!ch1 || !ch2) {
    showMessage(kNoMemoryText, kErrorCaption, MessageOwner::Panel, MessageIcon::None);
    return;
  }

  // The file is created (an existing one emptied) only once the library has accepted the
  // settings: a refused start leaves the chosen file as it was.
  const std::uint8_t mode = channelMode(f.useCh1, f.useCh2);
  std::int16_t result = api_.Trigger_Set(deviceId_, static_cast<std::uint8_t>(f.triggerTypeIndex),
                                         level, hysteresis, f.preTriggerLength);
  if (result == 0) {
    result =
        api_.Ad_Start(deviceId_, mode, static_cast<std::uint8_t>(f.triggerChannelIndex), period);
  }
  if (result != 0) {
    showResult(result);
    return;
  }
  std::string error;
  auto file = RecordingFile::create(*path, error);
  if (!file) {
    api_.Ad_Stop(deviceId_);
    showMessage(
        std::string(kCannotCreateText) + "\n" + *path + "\n" + error + "\n" + kNotStartedText,
        kErrorCaption, MessageOwner::Panel, MessageIcon::None);
    return;
  }
  sidecar_ = describeRecording({.unitId = deviceId_,
                                .channelMode = mode,
                                .periodNs = period,
                                .actualPeriodNs = period != 0 ? api_.IntClk(period) : 0.0,
                                .triggerType = f.triggerTypeIndex,
                                .triggerChannel = f.triggerChannelIndex,
                                .levelCode = level,
                                .hysteresisCode = hysteresis,
                                .preTrigger = f.preTriggerLength,
                                .writtenBy = {}});
  // The description beside the file is a help to other tools; the recording goes on without it.
  (void)pelmor::files::writeSidecar(*path, sidecar_);
  totalLength_ = 0;
  endedTicks_ = 0;
  ringFullSeen_ = false;
  orderErrorSeen_ = false;
  ch1Samples_ = std::move(ch1);
  ch2Samples_ = std::move(ch2);
  outputFile_ = std::move(file);
  view_.startTimer(kDrainTimer, kPanelTimerPeriodMs);
  SetRecordingControls(true);
  if (listener_) {
    listener_->recordingStarted({deviceId_, mode, static_cast<std::uint8_t>(f.triggerTypeIndex),
                                 f.preTriggerLength, period, *path});
  }
}

void DevForm::DrainRecording() {
  if (!recording()) {
    view_.stopTimer(kDrainTimer);
    return;
  }
  if (ending_) return;
  if (tailEnd_) {
    advanceTail();
  } else {
    drainTick();
  }
}

void DevForm::drainTick() {
  if (!blockPending()) {
    std::uint8_t state = 0;
    std::int32_t ready = 0;
    std::int16_t result = api_.Get_Status(deviceId_, &state, &ready);
    std::int32_t count = limitToArrays(ready);
    if (result == 0) {
      result = api_.Get_Data(deviceId_, ch1Samples_.get(), ch2Samples_.get(), &count);
    }
    if (result != 0) {
      EndingScope ending(*this);
      view_.stopTimer(kDrainTimer);
      showResult(result);
      if (recording()) stopRecording();
      return;
    }
    blockCount_ = limitToArrays(count);
    blockWritten_ = 0;
    blockState_ = state;
    blockReady_ = ready;
  }
  if (!writeSlice()) {
    endOnFileError();
    return;
  }
  view_.setText(Control::Status, "Status = " + std::to_string(blockState_) +
                                     "     TotalLen = " + std::to_string(totalLength_));
  if (blockPending()) {
    // The rest of a large block on the next turns of the event loop, not a tick later.
    view_.startTimer(kDrainTimer, 0);
    return;
  }
  view_.startTimer(kDrainTimer, kPanelTimerPeriodMs);
  if (blockState_ == kCaptureFull || blockReady_ >= kSampleArrayEntries) ringFullSeen_ = true;
  if (blockState_ == kCaptureOrderError) orderErrorSeen_ = true;
  // A unit unplugged while its panel is hidden is noticed here as well.
  if (api_.Chk(deviceId_) != 0) {
    endRecordingOnItsOwn(EndCause::UnitRemoved);
    return;
  }
  endedTicks_ = blockState_ == kCaptureEnded ? endedTicks_ + 1 : 0;
  if (endedTicks_ >= kEndedTicksBeforeEnding) endRecordingOnItsOwn(causeOfEnd());
}

bool DevForm::writeSlice() {
  const std::int32_t count = std::min(kDrainSliceLines, blockCount_ - blockWritten_);
  const std::int16_t* ch1 = ch1Samples_.get() + blockWritten_;
  const std::int16_t* ch2 = ch2Samples_.get() + blockWritten_;
  const std::int32_t linesBefore = outputFile_->lines();
  outputFile_->append(ch1, ch2, count);
  const bool written = outputFile_->flush();
  totalLength_ = outputFile_->lines();
  // The listener gets the lines that are in the file, the whole ones of a failed write too.
  const std::int32_t inFile = totalLength_ - linesBefore;
  if (listener_ && (written || inFile > 0)) {
    listener_->samplesDrained(ch1, ch2, written ? count : inFile, blockState_);
  }
  blockWritten_ += count;
  if (!written || !blockPending()) blockCount_ = blockWritten_ = 0;
  return written;
}

void DevForm::endOnFileError() {
  // The file takes no more: stop the acquisition and keep the whole lines written.
  EndingScope ending(*this);
  const std::string path = outputFile_->path();
  std::string error = outputFile_->error();
  view_.stopTimer(kDrainTimer);
  api_.Ad_Stop(deviceId_);
  closeRecording(error);
  fields_.statusText = "TotalLen = " + std::to_string(totalLength_);
  view_.setText(Control::Status, fields_.statusText);
  showFileError(QT_TRANSLATE_NOOP("DevForm", "ファイルに書き込めませんでした。記録を終了します。"),
                path, error);
}

DevForm::EndCause DevForm::causeOfEnd() const {
  // The library's own word first, where it has one.
  if (api_.Recording_Info != nullptr) {
    PELMOR_RecordingInfo info{};
    info.size = sizeof info;
    if (api_.Recording_Info(deviceId_, &info) == PELMOR_RESULT_SUCCESS) {
      switch (info.end_cause) {
        case PELMOR_END_UNIT_REMOVED:
          return EndCause::UnitRemoved;
        case PELMOR_END_RING_FULL:
          return EndCause::RingFull;
        case PELMOR_END_ORDER_ERROR:
          return EndCause::OrderError;
        case PELMOR_END_UNIT_OVERRAN:
          return EndCause::UnitOverran;
        case PELMOR_END_EXCHANGE_FAILED:
          return EndCause::ExchangeFailed;
        default:
          break;
      }
    }
  }
  if (ringFullSeen_) return EndCause::RingFull;
  if (orderErrorSeen_) return EndCause::OrderError;
  return EndCause::UnitStopped;
}

void DevForm::OnStop() {
  if (!recording() || openDialogs_ > 0 || ending_ || tailEnd_) return;
  stopRecording();
}

void DevForm::StopRecording() {
  if (!recording()) return;
  // An ending already under way (its tail, or a message it waits on) is taken to its end
  // here; the step that waits finds the file closed and does nothing more.
  if (!tailEnd_) stopRecording();
  while (recording() && tailEnd_) advanceTail();
}

void DevForm::stopRecording() {
  EndingScope ending(*this);
  view_.stopTimer(kDrainTimer);
  const std::int16_t result = api_.Ad_Stop(deviceId_);
  if (result != 0) {
    showResult(result);
    if (recording()) finishEnding(EndCause::Stopped, false);
    return;
  }
  beginTail(EndCause::Stopped);
}

void DevForm::endRecordingOnItsOwn(EndCause cause) {
  EndingScope ending(*this);
  view_.stopTimer(kDrainTimer);
  // The capture is over or its unit gone, so the stop's answer says nothing new; it still
  // ends a worker that runs.
  api_.Ad_Stop(deviceId_);
  beginTail(cause);
}

void DevForm::beginTail(EndCause cause) {
  tailEnd_ = cause;
  tailFetched_ = false;
  view_.setEnabled(Control::Stop, false);  // Start stays off as well until the file is closed
  advanceTail();
  if (tailEnd_) view_.startTimer(kDrainTimer, 0);
}

void DevForm::advanceTail() {
  EndingScope ending(*this);
  const EndCause cause = *tailEnd_;
  bool fetchedNow = false;
  if (!blockPending() && !tailFetched_) {
    fetchedNow = true;
    // The final drain is fetched a slice at a time as well: copying a full ring out of the
    // library into the arrays in one call would hold the loop for tens of milliseconds.
    std::int32_t count = kDrainSliceLines;
    const std::int16_t result =
        api_.Get_Data(deviceId_, ch1Samples_.get(), ch2Samples_.get(), &count);
    if (result != 0) {
      tailFetched_ = true;
      showResult(result);
      if (recording()) finishEnding(cause, false);
      return;
    }
    // Nothing arrives after the stop, so a short slice is the last one.
    tailFetched_ = count < kDrainSliceLines;
    blockCount_ = limitToArrays(count);
    blockWritten_ = 0;
    blockState_ = kNoCaptureState;
  }
  if (blockPending() || fetchedNow) {
    // A failed write is reported once, when the ending closes the file.
    if (writeSlice()) {
      view_.setText(Control::Status, "TotalLen = " + std::to_string(totalLength_));
    } else {
      tailFetched_ = true;
    }
  }
  if (!blockPending() && tailFetched_) finishEnding(cause, true);
}

void DevForm::finishEnding(EndCause cause, bool drained) {
  tailEnd_.reset();
  tailFetched_ = false;
  blockCount_ = blockWritten_ = 0;
  std::string error;
  const std::string path = outputFile_->path();
  if (cause == EndCause::Stopped) {
    if (drained) {
      fields_.statusText = "TotalLen = " + std::to_string(totalLength_);
      WriteControls();
    }
    if (!closeRecording(error)) {
      fields_.statusText = "TotalLen = " + std::to_string(totalLength_);
      view_.setText(Control::Status, fields_.statusText);
      showFileError(QT_TRANSLATE_NOOP("DevForm", "ファイルに書き込めませんでした。"), path, error);
    }
    return;
  }
  const bool written = closeRecording(error);
  // The status line, not the other controls: a prompt of the panel may be open.
  fields_.statusText = "TotalLen = " + std::to_string(totalLength_);
  view_.setText(Control::Status, fields_.statusText);
  if (!written) {
    showFileError(
        QT_TRANSLATE_NOOP("DevForm", "ファイルに書き込めませんでした。記録を終了します。"), path,
        error);
    return;
  }
  const char* why = "";
  switch (cause) {
    case EndCause::Stopped:
      break;
    case EndCause::UnitRemoved:
      why = QT_TRANSLATE_NOOP("DevForm", "デバイスが取り外されたため、記録を終了しました。");
      break;
    case EndCause::RingFull:
      why = QT_TRANSLATE_NOOP("DevForm", "バッファが一杯になったため、記録を終了しました。");
      break;
    case EndCause::OrderError:
      why = QT_TRANSLATE_NOOP("DevForm", "データ並びエラーのため、記録を終了しました。");
      break;
    case EndCause::UnitStopped:
      why = QT_TRANSLATE_NOOP("DevForm",
                              "USB通信エラーまたはFIFOオーバーランのため、記録を終了しました。");
      break;
    case EndCause::UnitOverran:
      why = QT_TRANSLATE_NOOP("DevForm", "FIFOオーバーランのため、記録を終了しました。");
      break;
    case EndCause::ExchangeFailed:
      why = QT_TRANSLATE_NOOP("DevForm", "USB通信エラーのため、記録を終了しました。");
      break;
  }
  showMessage(std::string(why) + "\n" + path + "\n" + savedLinesText(etc_, totalLength_),
              kErrorCaption, MessageOwner::Panel, MessageIcon::None);
}

bool DevForm::closeRecording(std::string& error) {
  view_.stopTimer(kDrainTimer);
  const bool written = outputFile_->close();
  if (!written) error = outputFile_->error();
  totalLength_ = outputFile_->lines();
  completeDescription(sidecar_, api_, deviceId_, totalLength_, false);
  (void)pelmor::files::writeSidecar(outputFile_->path(), sidecar_);
  outputFile_.reset();
  ch1Samples_.reset();
  ch2Samples_.reset();
  SetRecordingControls(false);
  if (listener_) listener_->recordingEnded();
  return written;
}

void DevForm::OnSoftTrigger() {
  api_.SoftTrigger(deviceId_);
}

void DevForm::SetRecordingControls(bool running) {
  view_.setEnabled(Control::Stop, running);
  view_.setEnabled(Control::Start, !running);
  view_.setEnabled(Control::Convert, !running);
  view_.setEnabled(Control::TriggerType, !running);
  view_.setEnabled(Control::UseCh1, !running);
  view_.setEnabled(Control::UseCh2, !running);
  view_.setEnabled(Control::ClockExternal, !running);
  view_.setEnabled(Control::ClockInternal, !running);
  view_.setEnabled(Control::PreTrigger, !running);
  view_.setEnabled(Control::SampleClockRequest, !running && fields_.clockSourceIndex == 1);
  if (running) {
    view_.setEnabled(Control::TriggerChannel, false);
    view_.setEnabled(Control::TriggerLevel, false);
    view_.setEnabled(Control::Hysteresis, false);
  } else {
    UpdateTriggerControls();
  }
}

}  // namespace vorpane
