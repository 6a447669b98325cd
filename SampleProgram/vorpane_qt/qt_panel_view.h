// PanelView on the widgets of the panel's Qt Designer form: controls found by their object
// names, timers 1 and 2 as QTimers, dialogs through a DialogService.
//
// Threads: the window thread only.
#pragma once

#include <QTimer>
#include <functional>
#include <map>

#include "dialog_service.h"
#include "panel_view.h"

class QDialog;

namespace vorpane {

class QtPanelView final : public PanelView {
 public:
  // Borrows the window and the dialogs; both outlive this view.
  QtPanelView(QDialog& window, DialogService& dialogs);

  // Called with the timer's number on each tick.
  void setTimerHandler(std::function<void(int)> handler) { onTimer_ = std::move(handler); }

  QWidget* widget(Control id) const;

  std::string text(Control id) const override;
  void setText(Control id, const std::string& text) override;
  int selectedIndex(Control id) const override;
  void select(Control id, int index) override;
  bool isChecked(Control id) const override;
  void setChecked(Control id, bool checked) override;
  bool isEnabled(Control id) const override;
  void setEnabled(Control id, bool enabled) override;
  void focusAndSelectAll(Control id) override;
  void markField(Control id, const std::string& problem) override;
  void setCaption(const std::string& caption) override;
  void hide() override;
  bool isVisible() const override;
  void startTimer(int number, int periodMs) override;
  void stopTimer(int number) override;
  void showMessage(const std::string& text, const std::string& caption, MessageOwner owner,
                   MessageIcon icon) override;
  std::optional<std::string> askSaveFileName() override;

 private:
  QDialog& window_;
  DialogService& dialogs_;
  std::map<Control, QWidget*> controls_;
  std::map<int, QTimer*> timers_;  // children of the window
  std::function<void(int)> onTimer_;
};

}  // namespace vorpane
