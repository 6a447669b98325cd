// What the device panel's logic needs from its window: its controls by id, caption and
// visibility, numbered timers, message boxes and the save-file dialog. The Qt window implements
// it; tests put a fake in its place.
#pragma once

#include <optional>
#include <string>

#include "message_sink.h"

namespace vorpane {

// The panel's controls, numbered as in the panel's dialog form.
enum class Control : int {
  D0Level = 1002,
  D0Mode = 1003,
  D1Level = 1004,
  D1Mode = 1005,
  ClockOut = 1006,
  ClockOutRequest = 1007,
  ClockOutActual = 1008,
  Convert = 1009,
  Ch1Volts = 1010,
  Ch2Volts = 1011,
  TriggerType = 1012,
  TriggerChannel = 1013,
  TriggerLevel = 1014,
  Hysteresis = 1015,
  PreTrigger = 1016,
  UseCh1 = 1017,
  UseCh2 = 1018,
  ClockExternal = 1019,
  ClockInternal = 1020,
  SampleClockRequest = 1021,
  Start = 1022,
  Stop = 1023,
  SoftTrigger = 1024,
  SampleClockActual = 1025,
  Status = 1026,
};

// Panel timer 1 checks the unit and shows the line levels; timer 2 drains a recording.
inline constexpr int kLevelsTimer = 1;
inline constexpr int kDrainTimer = 2;
inline constexpr int kPanelTimerPeriodMs = 100;

class PanelView : public MessageSink {
 public:
  // Text of an edit or label.
  virtual std::string text(Control id) const = 0;
  virtual void setText(Control id, const std::string& text) = 0;
  // Drop-down lists: -1 when nothing is selected. Selecting -1 or past the end clears it.
  virtual int selectedIndex(Control id) const = 0;
  virtual void select(Control id, int index) = 0;
  // Check boxes and radio buttons. Unchecking a radio may leave its group with none checked.
  virtual bool isChecked(Control id) const = 0;
  virtual void setChecked(Control id, bool checked) = 0;
  virtual bool isEnabled(Control id) const = 0;
  virtual void setEnabled(Control id, bool enabled) = 0;
  // Gives the control the focus with its whole text selected.
  virtual void focusAndSelectAll(Control id) = 0;
  // Marks an edit whose text is refused (a colour, and `problem` as its tooltip); an empty
  // problem clears the mark. Neither moves the focus nor touches the text.
  virtual void markField(Control id, const std::string& problem) = 0;

  virtual void setCaption(const std::string& caption) = 0;
  virtual void hide() = 0;
  virtual bool isVisible() const = 0;

  // Starting a running timer restarts it.
  virtual void startTimer(int number, int periodMs) = 0;
  virtual void stopTimer(int number) = 0;

  // The platform's save dialog for one "Data File (*.dat)" file; empty when cancelled. A name
  // without extension gets ".dat"; an existing file is chosen without a question.
  virtual std::optional<std::string> askSaveFileName() = 0;
};

}  // namespace vorpane
