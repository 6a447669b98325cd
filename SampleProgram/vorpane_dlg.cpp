#include "vorpane_dlg.h"

#include <QAction>
#include <QCloseEvent>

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
  auto* about = new QAction(QString::fromUtf8("Vorpane のﾊﾞｰｼﾞｮﾝ情報(&A)..."), this);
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
  if (inTick_) return;
  inTick_ = true;
  for (int i = 0; i < kDeviceCount && panels_[i]; ++i) {
    if (panelOpen_[i] == 0) {
      if (api_.Chk(static_cast<std::int16_t>(i)) == 0) OpenPanel(static_cast<std::int16_t>(i));
    } else if (!panels_[i]->isVisible()) {
      panelOpen_[i] = 0;
    }
  }
  inTick_ = false;
}

void VorpaneDlg::OpenPanel(std::int16_t id) {
  DevFormWindow& panel = *panels_[id];
  panel.form().OpenForDevice(id);
  // Shown whatever the opening found: a panel that cannot read its unit hides itself again.
  panel.show();
  panel.raise();
  panel.activateWindow();
  panelOpen_[id] = 1;
}

void VorpaneDlg::showAbout() {
  AboutDlg about(this);
  about.exec();
}

void VorpaneDlg::closeEvent(QCloseEvent* event) {
  if (unloaded_) {  // a second close request: the sequence has run
    QDialog::closeEvent(event);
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
