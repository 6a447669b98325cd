// The main window: loads the device library, keeps one hidden panel per device ID and opens a
// panel as soon as its unit is registered (discovery every 500 ms). Closing it hides and
// destroys the panels and unloads the library; "終了" ends it without that.
//
// Threads: the window thread only.
#pragma once

#include <QDialog>
#include <QTimer>
#include <array>
#include <memory>

#include "dev_form_window.h"
#include "dialog_service.h"
#include "pelmor_api.h"

namespace Ui {
class VorpaneDlg;
}

namespace vorpane {

inline constexpr int kDeviceCount = 16;
inline constexpr int kDiscoveryPeriodMs = 500;

class VorpaneDlg final : public QDialog {
  Q_OBJECT

 public:
  // Borrows the library table and the dialogs; both outlive the window. Loads the library and
  // creates the 16 hidden panels.
  VorpaneDlg(const PelmorApi& api, DialogService& dialogs);
  ~VorpaneDlg() override;

  // Panel of device ID `id`; null once the window has been closed.
  DevFormWindow* panel(int id) const { return panels_[id].get(); }
  bool panelOpen(int id) const { return panelOpen_[id] != 0; }

  // One discovery tick.
  void OnTimer();
  void OpenPanel(std::int16_t id);
  void showAbout();

  // Where the panel opened as the `order`-th (from 0) appears the first time: cascaded beside
  // the main window, on its screen.
  QPoint cascadePosition(int order, QSize panelSize) const;

 protected:
  // Close box and close keystroke.
  void closeEvent(QCloseEvent* event) override;

 private:
  std::unique_ptr<Ui::VorpaneDlg> ui_;
  const PelmorApi& api_;
  DialogService& dialogs_;
  std::array<std::unique_ptr<DevFormWindow>, kDeviceCount> panels_;
  std::array<int, kDeviceCount> panelOpen_{};
  QTimer discovery_;
  // An ID whose opening waits on a message is left alone by the ticks that come meanwhile, so
  // that a unit that cannot be read is not opened twice over.
  std::array<bool, kDeviceCount> opening_{};
  int panelsPlaced_ = 0;
  bool unloaded_ = false;
};

}  // namespace vorpane
