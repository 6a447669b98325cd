// A QApplication on Qt's offscreen platform for the whole test program, dialogs answered from
// script, and a wait for a condition that lets Qt deliver its events meanwhile.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dialog_service.h"
#include "event_wait.h"

namespace vorpane::testing {

class ScriptedDialogs final : public DialogService {
 public:
  struct Shown {
    QWidget* owner;
    std::string text;
    std::string caption;
  };
  void message(QWidget* owner, const std::string& text, const std::string& caption,
               MessageIcon) override {
    shown.push_back({owner, text, caption});
  }
  std::optional<std::string> saveFileName(QWidget*) override { return saveAnswer; }
  bool question(QWidget* owner, const std::string& text, const std::string& caption) override {
    asked.push_back({owner, text, caption});
    return questionAnswer;
  }

  std::vector<Shown> shown;
  std::vector<Shown> asked;
  bool questionAnswer = false;
  std::optional<std::string> saveAnswer;
};

// Processes events until `done` holds; false when it still does not after `deadlineMs`, a
// safety net only.
using vorpane::waitUntil;

}  // namespace vorpane::testing
