#include "vorpane_dlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QScreen>
#include <algorithm>

#include "about_dlg.h"
#include "app_icon.h"
#include "ui_vorpane_dlg.h"

namespace vorpane {

VorpaneDlg::VorpaneDlg(const PelmorApi& api, DialogService& dialogs)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::VorpaneDlg>()),
      api_(api),
      dialogs_(dialogs) {
  ui_->setupUi(this);
  setFixedSize(size());
  setWindowIcon(appIcon());
  // Qt cannot add to the window manager's system menu: the About entry is in the window's
  // context menu instead, after a separator as it would be there.
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  auto* about = new QAction(tr("Vorpane のﾊﾞｰｼﾞｮﾝ情報(&A)..."), this);
  connect(about, &QAction::triggered, this, &VorpaneDlg::showAbout);
  addAction(separator);
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  // "終了" is the dialog's OK action.
  connect(ui_->quitButton, &QPushButton::clicked, this, &QDialog::accept);

  api_.Load();  // a failed load shows as no unit ever answering
  for (int i = 0; i < kDeviceCount; ++i) {
    panelOpen_[i] = 0;
    panels_[i] = std::make_unique<DevFormWindow>(api_, dialogs_);
    panels_[i]->setWindowIcon(appIcon());
  }
  connect(&discovery_, &QTimer::timeout, this, &VorpaneDlg::OnTimer);
  discovery_.start(kDiscoveryPeriodMs);
}

VorpaneDlg::~VorpaneDlg() = default;

void VorpaneDlg::OnTimer() {
  for (int i = 0; i < kDeviceCount && panels_[i]; ++i) {
    if (opening_[i]) continue;
    if (panelOpen_[i] == 0) {
      if (api_.Chk(static_cast<std::int16_t>(i)) == 0) OpenPanel(static_cast<std::int16_t>(i));
    } else if (!panels_[i]->isVisible()) {
      panelOpen_[i] = 0;
    }
    // The window may have been closed while an opening waited on its message.
    if (unloaded_) return;
  }
}

void VorpaneDlg::OpenPanel(std::int16_t id) {
  DevFormWindow& panel = *panels_[id];
  opening_[id] = true;
  panel.form().OpenForDevice(id);
  opening_[id] = false;
  if (!panels_[id]) return;
  if (!panel.placed()) panel.placeAt(cascadePosition(panelsPlaced_++, panel.frameSize()));
  // Shown whatever the opening found: a panel that cannot read its unit hides itself again.
  panel.show();
  panel.raise();
  panel.activateWindow();
  panelOpen_[id] = 1;
}

QPoint VorpaneDlg::cascadePosition(int order, QSize panelSize) const {
  const QRect frame = frameGeometry();
  const QScreen* screen = this->screen();
  const QRect room = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  constexpr int kStep = 32;
  // Beside the main window, or from the screen's corner when there is no room there for a few
  // steps of the cascade; as many steps as fit before it starts over.
  const auto stepsFrom = [&](QPoint origin) {
    const int across = (room.right() - panelSize.width() - origin.x()) / kStep + 1;
    const int down = (room.bottom() - panelSize.height() - origin.y()) / kStep + 1;
    return std::min(across, down);
  };
  constexpr int kFewSteps = 4;
  QPoint first(frame.right() + 1 + 8, frame.top());
  if (stepsFrom(first) < kFewSteps) first = room.topLeft() + QPoint(8, 8);
  const int steps = order % std::max(1, stepsFrom(first));
  QPoint at = first + QPoint(steps * kStep, steps * kStep);
  at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - panelSize.width())));
  at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - panelSize.height())));
  return at;
}

void VorpaneDlg::showAbout() {
  // Modal to the main window only: the panels stay usable while it is open.
  AboutDlg about(this);
  about.setWindowModality(Qt::WindowModal);
  about.exec();
}

void VorpaneDlg::closeEvent(QCloseEvent* event) {
  if (unloaded_) {  // a second close request: the sequence has run
    QDialog::closeEvent(event);
    return;
  }
  if (dialogs_.openCount() > 0) {
    // A panel's handler waits on one of its dialogs: the panels can go only once it has
    // returned. The dialogs close now, and the close request comes again.
    dialogs_.closeAll();
    event->ignore();
    QTimer::singleShot(0, this, &QWidget::close);
    return;
  }
  unloaded_ = true;
  discovery_.stop();
  // Destroying a panel does not stop its recording: its file keeps every line drained so far,
  // and the unload below ends the acquisition.
  for (auto& panel : panels_) {
    if (!panel) continue;
    panel->hide();
    panel.reset();
  }
  api_.Unload();
  QDialog::closeEvent(event);
}

}  // namespace vorpane
