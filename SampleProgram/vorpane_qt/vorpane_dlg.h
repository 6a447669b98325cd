// The main window: loads the device library, keeps one hidden panel per device ID and opens a
// panel as soon as its unit is registered (discovery every 500 ms). It lists the units present
// with their state and where each is plugged in, and brings a unit's panel to the front. Ending the
// program while panels record asks first and ends the recordings by their Stop action. Closing it
// hides and destroys the panels and unloads the library; "終了" ends it without the unload.
//
// Threads: the window thread only.
#pragma once

#include <QDialog>
#include <QTimer>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "dev_form_window.h"
#include "dialog_service.h"
#include "pelmor_api.h"

namespace Ui {
class VorpaneDlg;
}

class QListWidgetItem;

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
  // Brings the panel of `id` to the front, opening it again when the user had closed it and
  // its unit is there.
  void showPanel(int id);

  // The lines of the unit list, in the order shown.
  QStringList unitLines() const;

  // Where the panel opened as the `order`-th (from 0) appears the first time: cascaded beside
  // the main window, on its screen.
  QPoint cascadePosition(int order, QSize panelSize) const;

  // "終了" and Escape: ask first while panels record.
  void accept() override;
  void reject() override;

 protected:
  // Close box and close keystroke.
  void closeEvent(QCloseEvent* event) override;
  // The first showing puts the window where it was in the last run, or where panels fit
  // beside it.
  void showEvent(QShowEvent* event) override;

 private:
  enum class Unit { Unknown, Present, Removed };
  enum class EndBy { CloseRequest, QuitButton };

  // Whether the program may end now. While panels record it asks once, naming them; agreed,
  // their recordings end by the Stop action before this returns. False when declined, or when
  // dialogs of the panels had to be closed first: the request then comes again by itself.
  bool mayEnd(EndBy how);
  std::vector<int> recordingPanels() const;
  void refreshUnitList();
  QString unitLine(int id) const;
  void showSelectedPanels();
  // The first place of a panel: where it was in the last run when that is on a screen now,
  // else the next step of the cascade.
  QPoint firstPlace(int id, QSize panelSize);
  void savePlaces() const;
  void placeMainWindow();

  std::unique_ptr<Ui::VorpaneDlg> ui_;
  const PelmorApi& api_;
  DialogService& dialogs_;
  std::array<std::unique_ptr<DevFormWindow>, kDeviceCount> panels_;
  std::array<int, kDeviceCount> panelOpen_{};
  QTimer discovery_;
  // An ID whose opening waits on a message is left alone by the ticks that come meanwhile, so
  // that a unit that cannot be read is not opened twice over.
  std::array<bool, kDeviceCount> opening_{};
  // Closed by the user: not opened again until its unit has gone and come back, or the user
  // opens it from the list.
  std::array<bool, kDeviceCount> userClosed_{};
  std::array<Unit, kDeviceCount> units_{};
  // What the list tells of each unit besides its ID, as last read while it was there: a unit
  // pulled out keeps the place it was taken from.
  std::array<std::string, kDeviceCount> identities_{};
  int panelsPlaced_ = 0;
  bool unloaded_ = false;
  bool askingEnd_ = false;
  bool stopping_ = false;
  bool shownBefore_ = false;
  bool closing_ = false;  // the framework's close runs: reject() ends the dialog
  bool endAgreed_ = false;
};

}  // namespace vorpane
