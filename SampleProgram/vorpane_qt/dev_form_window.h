// The device panel's window: the form of dev_form_window.ui with the panel logic behind it.
// Top-level (no parent), created hidden; it has a caption and a close box. The form sits in a
// scroll area that shows bars only when the screen is too small for the whole form (a large
// scale factor); the controls keep the form's places within it.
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

  // Whether the panel has a place on the screen yet: its first opening gives it one, and it
  // comes back there (or where the user moved it) every time it is shown again.
  bool placed() const { return placed_; }
  void placeAt(QPoint topLeft);
  // Where the panel is (shown) or comes back (hidden); meaningful once placed.
  QPoint place() const;
  // The window's size for the screen area `room`: the whole form when it fits, else as much as
  // fits with the scroll bars it then needs. `frame` is what the window manager adds.
  QSize sizeFor(const QRect& room, QSize frame) const;

  // Fits the window to its screen's free area (sizeFor); done before every showing.
  void fitScreen();
  // The size with the window manager's frame: the frame as it is once shown, a guess before.
  QSize expectedFrameSize() const;

  // Escape, as the close box.
  void reject() override;

 signals:
  // The user closed the panel (close box, close keystroke, Escape) and it is hidden now.
  void closedByUser();

 protected:
  // The close box and close keystroke: a panel that records asks first, and closing it ends
  // the recording by its Stop action; then the panel hides.
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void connectControls();
  // The lists that set the unit's lines and the recording's trigger change by a click or the
  // keyboard only, never by a wheel that passes over them.
  void ignoreWheelOnLists();
  // The values the panel shows can be selected and copied.
  void makeValuesSelectable();
  // Moves the form's controls into a scroll area of the window, at the same places.
  void putFormInScrollArea();

  std::unique_ptr<Ui::DevFormWindow> ui_;
  DialogService& dialogs_;
  QWidget* content_ = nullptr;  // the form's controls, at the form's size
  bool asking_ = false;
  std::unique_ptr<QtPanelView> view_;
  std::unique_ptr<DevForm> form_;
  bool placed_ = false;
  QPoint place_;
  // A window of its own, owned here: its button below the form, its context-menu entry.
  std::unique_ptr<WaveformWindow> waveform_;
};

}  // namespace vorpane
