// A panel window without a window system: control states in a map, message boxes and the
// save dialog recorded and answered from script.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "panel_view.h"

namespace vorpane::testing {

struct ShownMessage {
  std::string text;
  std::string caption;
  MessageOwner owner;
  MessageIcon icon;
};

class FakePanelView : public PanelView {
 public:
  // The defaults are also what a control that was never written reads as: empty text, no
  // selection, no list entries, unchecked and enabled.
  struct ControlState {
    std::string text;
    int selected = -1;
    int items = 0;
    bool checked = false;
    bool enabled = true;
  };

  // Only these four controls get list entries, and select() checks its index against the count.
  // Any other control has zero entries, so selecting in it always leaves -1.
  FakePanelView() {
    controls[Control::D0Mode].items = 3;
    controls[Control::D1Mode].items = 4;
    controls[Control::TriggerType].items = 10;
    controls[Control::TriggerChannel].items = 2;
  }

  std::string text(Control id) const override { return state(id).text; }
  void setText(Control id, const std::string& text) override { controls[id].text = text; }
  int selectedIndex(Control id) const override { return state(id).selected; }
  void select(Control id, int index) override {
    ControlState& c = controls[id];
    c.selected = index >= 0 && index < c.items ? index : -1;
  }
  bool isChecked(Control id) const override { return state(id).checked; }
  void setChecked(Control id, bool checked) override { controls[id].checked = checked; }
  bool isEnabled(Control id) const override { return state(id).enabled; }
  void setEnabled(Control id, bool enabled) override { controls[id].enabled = enabled; }
  void focusAndSelectAll(Control id) override { focused = id; }
  void markField(Control id, const std::string& problem) override {
    if (problem.empty()) {
      marks.erase(id);
    } else {
      marks[id] = problem;
    }
  }

  void setCaption(const std::string& text) override { caption = text; }
  void hide() override { visible = false; }
  bool isVisible() const override { return visible; }

  // Nothing ticks here: only the period is kept, and a test has to call the tick handler itself.
  // Starting a number that already runs replaces its period.
  void startTimer(int number, int periodMs) override { timers[number] = periodMs; }
  void stopTimer(int number) override { timers.erase(number); }
  bool timerRuns(int number) const { return timers.count(number) != 0; }

  void showMessage(const std::string& text, const std::string& caption, MessageOwner owner,
                   MessageIcon icon) override {
    messages.push_back({text, caption, owner, icon});
    // The hook runs after the message is recorded and before the call returns, so a test can act
    // as if the box were still open and already find its text in messages.
    if (whileMessageShown) whileMessageShown();
  }

  std::optional<std::string> askSaveFileName() override {
    ++saveDialogs;
    if (whileSaveDialogShown) whileSaveDialogShown();
    // The answer is read after the hook, so the hook may still change it. An empty optional
    // returns no file name.
    return saveAnswer;
  }

  // The texts without their last line, which names the panel's unit ("ID = 3"): a message
  // without that line fails the test.
  std::vector<std::string> messageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : messages) {
      const auto cut = m.text.rfind("\nID = ");
      EXPECT_NE(cut, std::string::npos) << "no unit named in: " << m.text;
      texts.push_back(m.text.substr(0, cut));
    }
    return texts;
  }

  std::map<Control, ControlState> controls;
  std::vector<ShownMessage> messages;
  std::function<void()> whileMessageShown;
  std::function<void()> whileSaveDialogShown;
  std::optional<std::string> saveAnswer;
  int saveDialogs = 0;
  std::map<int, int> timers;
  std::optional<Control> focused;
  std::map<Control, std::string> marks;  // the fields marked refused, with their tooltips
  std::string caption;
  bool visible = true;

 private:
  // Looks up with find because operator[] would insert an entry and cannot be used in a const
  // method. The result is a copy, so changing it does not change the control.
  ControlState state(Control id) const {
    const auto it = controls.find(id);
    return it == controls.end() ? ControlState{} : it->second;
  }
};

}  // namespace vorpane::testing
