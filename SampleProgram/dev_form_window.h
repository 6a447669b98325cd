// The device panel's window: the form of dev_form_window.ui with the panel logic behind it.
// Top-level (no parent), created hidden; it has a caption and no close box.
//
// Threads: the window thread only.
#pragma once

#include <QDialog>
#include <memory>

#include "dev_form.h"
#include "qt_panel_view.h"

namespace Ui {
class DevFormWindow;
}

namespace vorpane {

class WaveformWindow;

class DevFormWindow final : public QDialog {
  Q_OBJECT

 public:
  DevFormWindow(const PelmorApi& api, DialogService& dialogs);
  ~DevFormWindow() override;

  DevForm& form() { return *form_; }
  QtPanelView& view() { return *view_; }
  WaveformWindow& waveform() { return *waveform_; }

 protected:
  // The close keystroke: ends a running recording, then the panel hides.
  void closeEvent(QCloseEvent* event) override;

 private:
  void connectControls();

  std::unique_ptr<Ui::DevFormWindow> ui_;
  std::unique_ptr<QtPanelView> view_;
  std::unique_ptr<DevForm> form_;
  WaveformWindow* waveform_;  // a child window: its button below the form, its context-menu entry
};

}  // namespace vorpane
