// The device panel's logic: one unit's D0/D1 lines, clock output, single conversion and
// triggered recording into a .dat file. It reaches its window through PanelView and the device
// library through PelmorApi; the handlers are called by the window for the matching control
// notification.
//
// Threads: the window thread only (every handler, timer tick and library call).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "etc_func.h"
#include "panel_checks.h"
#include "panel_view.h"
#include "pelmor_api.h"
#include "recording_description.h"
#include "recording_file.h"
#include "recording_listener.h"

namespace vorpane {

// The values bound to the panel's controls, at their construction values.
struct PanelFields {
  int d0ModeIndex = -1;
  int d1ModeIndex = -1;
  std::int32_t clockOutRequestNs = 0;
  std::string ch1VoltsText;
  std::string ch2VoltsText;
  int triggerTypeIndex = -1;
  int triggerChannelIndex = -1;
  double triggerLevelVolts = 0.0;
  double hysteresisMillivolts = 0.0;
  std::int32_t preTriggerLength = 0;
  int useCh1 = 0;
  int useCh2 = 0;
  int clockSourceIndex = -1;
  std::int32_t sampleClockRequestNs = 0;
  std::string statusText;
};

// One channel's sample array of a recording; empty when the memory cannot be had.
using SampleArrayAllocator = std::function<std::unique_ptr<std::int16_t[]>(std::size_t entries)>;
std::unique_ptr<std::int16_t[]> allocateSampleArray(std::size_t entries);

class DevForm {
 public:
  // `appTitle` is the caption of the prompts of refused values.
  DevForm(const PelmorApi& api, PanelView& view, std::string appTitle,
          SampleArrayAllocator allocate = allocateSampleArray);
  // A recording still running keeps every drained line: its file is closed here.
  ~DevForm();
  DevForm(const DevForm&) = delete;
  DevForm& operator=(const DevForm&) = delete;

  // Window creation: the settings a new panel starts with, then written to the controls.
  void OnCreate();
  void OpenForDevice(std::int16_t deviceId);
  void OnTimer(int number);
  void ShowLineLevels();
  void UpdateClockOutActual();
  void UpdateSampleClockActual();
  void OnD0ModeChange();
  void OnD1ModeChange();
  void OnClockOut();
  void OnConvert();
  void UpdateTriggerControls();
  void OnClockExternal();
  void OnClockInternal();
  // A user's edit of the trigger level, hysteresis or pre-trigger length, or a click on a
  // channel check box: the fields are read again and refused ones marked, without a prompt.
  void OnFieldEdited();
  // A close request: ends a running recording, stops timer 1 and hides the panel.
  void OnClose();

  // Recording (dev_form_recording.cpp).
  void OnStart();
  void DrainRecording();
  // The Stop button; nothing while one of the panel's dialogs waits.
  void OnStop();
  void OnSoftTrigger();
  void SetRecordingControls(bool running);
  bool recording() const { return outputFile_ != nullptr; }
  // Whether a recording's file is open: running, or its Stop's tail still being written.
  bool IsRecording() const { return recording(); }
  // The Stop action run to its end before this returns: Ad_Stop, the final drain written and
  // the file closed (a tail already under way, or an ending that waits on its message, is
  // finished). For the program's end; nothing when no recording runs.
  void StopRecording();
  // The waveform window: told of every start, drained block and end; may be null.
  void setRecordingListener(RecordingListener* listener) { listener_ = listener; }

  // Reads every bound value without a prompt and marks the number fields whose text is
  // refused where it matters (the trigger level for signal types, the hysteresis for Signal
  // Up/Down, the sample-clock request for the internal clock); false when one of them is. A
  // prompt comes only from an action that needs the value (Start, Clock Out).
  bool ReadControls();
  // Writes every field to its control; a number field's text that is refused, or already reads
  // as the field's value, stays as the user typed it.
  void WriteControls();

  const PanelFields& fields() const { return fields_; }
  std::int16_t deviceId() const { return deviceId_; }
  std::int32_t totalLength() const { return totalLength_; }
  std::array<std::uint8_t, 2> lineModes() const { return lineModes_; }

 private:
  // Counts the panel's own dialogs while they wait for the user: a second OnStart/OnStop is not
  // acted on meanwhile, and a message that comes from a timer tick waits for them to close.
  class ModalScope {
   public:
    explicit ModalScope(DevForm& form) : form_(form) { ++form_.openDialogs_; }
    ~ModalScope() { --form_.openDialogs_; }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

   private:
    DevForm& form_;
  };

  // Marks a recording that is being ended: drain ticks and other endings leave it alone while
  // the ending waits on a message.
  class EndingScope {
   public:
    explicit EndingScope(DevForm& form) : form_(form), was_(form.ending_) { form_.ending_ = true; }
    ~EndingScope() { form_.ending_ = was_; }
    EndingScope(const EndingScope&) = delete;
    EndingScope& operator=(const EndingScope&) = delete;

   private:
    DevForm& form_;
    bool was_;
  };

  // Routes EtcFunc's result messages through showMessage.
  class MessageRoute final : public MessageSink {
   public:
    explicit MessageRoute(DevForm& form) : form_(form) {}
    void showMessage(const std::string& text, const std::string& caption, MessageOwner owner,
                     MessageIcon icon) override {
      form_.showMessage(text, caption, owner, icon);
    }

   private:
    DevForm& form_;
  };

  struct Message {
    std::string text;
    std::string caption;
    MessageOwner owner;
    MessageIcon icon;
  };

  // How a recording ends: the Stop action, or on its own for one of the other causes.
  // UnitStopped: the unit ended it or an exchange failed, the library saying no more;
  // UnitOverran and ExchangeFailed: the library said which.
  enum class EndCause {
    Stopped,
    UnitRemoved,
    RingFull,
    OrderError,
    UnitStopped,
    UnitOverran,
    ExchangeFailed
  };

  void showResult(std::int16_t code);
  // Shows the message now or, while another of the panel's dialogs is open, once it has
  // closed; a text that is already on the screen or waiting is not repeated.
  void showMessage(const std::string& text, const std::string& caption, MessageOwner owner,
                   MessageIcon icon);
  void present(const Message& message);
  void showWaitingMessages();
  void applyLineDirection(std::uint8_t line);
  void applyLineOutput(std::uint8_t line);
  void chooseLineMode(std::uint8_t line, int modeIndex);
  // The ChannelMode that the check boxes choose now.
  std::uint8_t recordedChannels() const;
  FieldVerdict verdict(Control id) const;
  void readNumber(Control id, std::int32_t& field);
  void readNumber(Control id, double& field);
  // Whether a number field's value is used with the settings as they stand.
  bool fieldMatters(Control id) const;
  void markFields();
  void writeNumberText(Control id, const std::string& text);
  // For an action that needs the field: true, after the prompt that names the field and what
  // it allows, when its text is refused.
  bool refused(Control id);
  // The trigger and clock rules of a start that the library would refuse: true after the
  // message that says which settings to change.
  bool startRefused();
  void showActual(Control request, double (*actual)(std::int32_t), std::int32_t value,
                  Control label);
  void showSampleClockActual();
  // The Stop action: stops the acquisition, drains the rest and closes the file.
  void stopRecording();
  // Ends a recording that ended without Stop, or whose unit is gone: nothing drained or
  // drainable is lost, and one message says why, with the file and its line count.
  void endRecordingOnItsOwn(EndCause cause);
  // An ending after its stop: the final drain is fetched and written a slice per event-loop
  // turn (timer 2 at 0 ms) so that a full ring never blocks the window; a short tail is done
  // before this returns. Start and Stop stay off until the file is closed.
  void beginTail(EndCause cause);
  // One turn of the tail: the block still pending, else the next slice of the final drain
  // fetched and written; the ending is finished once the library has no more.
  void advanceTail();
  // The rest of an ending once its tail is written (or could not be drained, `drained` false).
  void finishEnding(EndCause cause, bool drained);
  // The drain of a tick: the next slice of its block, or a new block from the library.
  void drainTick();
  bool blockPending() const { return blockWritten_ < blockCount_; }
  // Writes the next slice of the pending block and hands it to the listener; false, with the
  // block dropped, when the file took no more.
  bool writeSlice();
  EndCause causeOfEnd() const;
  // The last step of every ending: closes the file, frees the arrays, the idle set of controls.
  // False, with `error` set, when the file could not take what was left.
  bool closeRecording(std::string& error);
  // After a failed write during a drain tick: stops the acquisition, keeps the whole lines.
  void endOnFileError();
  void showFileError(const char* what, const std::string& path, const std::string& why);

  const PelmorApi& api_;
  PanelView& view_;
  std::string appTitle_;
  SampleArrayAllocator allocate_;

  PanelFields fields_;
  std::unique_ptr<std::int16_t[]> ch2Samples_;
  std::unique_ptr<std::int16_t[]> ch1Samples_;
  std::int32_t totalLength_ = 0;
  std::unique_ptr<RecordingFile> outputFile_;
  // The recording's description, written beside its file at the start and again at the end.
  pelmor::files::RecordingDescription sidecar_;
  EtcFunc etc_;
  std::array<std::uint8_t, 2> lineModes_{};
  std::int16_t deviceId_ = 0;

  // The verdict of each number field's text at the last ReadControls.
  std::map<Control, FieldVerdict> verdicts_;
  bool writtenOnce_ = false;

  MessageRoute messageRoute_{*this};
  int openDialogs_ = 0;
  std::string shownText_;
  std::vector<Message> waiting_;
  bool ending_ = false;
  // What the drains of the running recording saw: consecutive ticks that found it ended
  // without Stop, a full ring, a broken word order.
  int endedTicks_ = 0;
  bool ringFullSeen_ = false;
  bool orderErrorSeen_ = false;
  RecordingListener* listener_ = nullptr;
  // The last drained block not yet all in the file: entries [blockWritten_, blockCount_) of
  // the arrays, with the capture state and ready count of its drain. No new block is fetched
  // over it.
  std::int32_t blockCount_ = 0;
  std::int32_t blockWritten_ = 0;
  int blockState_ = kNoCaptureState;
  std::int32_t blockReady_ = 0;
  // The ending whose tail is being written, and whether its final drain has been fetched.
  std::optional<EndCause> tailEnd_;
  bool tailFetched_ = false;
};

}  // namespace vorpane
