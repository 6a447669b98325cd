#include "vorpane_dlg.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QScreen>
#include <QSettings>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

#include "about_dlg.h"
#include "app_icon.h"
#include "etc_func.h"
#include "event_wait.h"
#include "ui_vorpane_dlg.h"
#include "unit_identity.h"

namespace vorpane {
namespace {

// How long the end waits for the recordings' Stop to finish; a safety net, they finish in far
// less.
constexpr int kStopDeadlineMs = 30000;

QSettings settings() {
  return QSettings("vorpane", "vorpane");
}

QString placeKey(int id) {
  return QString("panel/%1/pos").arg(id);
}

// The unit list's keys: Ctrl+C copies the selected lines; Return and Enter bring the current
// line's panel and go no further (the dialog would take them for its default button, "終了").
class ListKeys final : public QObject {
 public:
  ListKeys(QObject* parent, std::function<void(int)> activate)
      : QObject(parent), activate_(std::move(activate)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* list = qobject_cast<QListWidget*>(watched);
    if (list == nullptr || event->type() != QEvent::KeyPress) {
      return QObject::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Copy)) {
      QStringList lines;
      for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->isSelected()) lines << list->item(row)->text();
      }
      QGuiApplication::clipboard()->setText(lines.join('\n'));
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (list->currentItem() != nullptr)
        activate_(list->currentItem()->data(Qt::UserRole).toInt());
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void(int)> activate_;
};

}  // namespace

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
  connect(ui_->quitButton, &QPushButton::clicked, this, &VorpaneDlg::accept);
  connect(ui_->unitList, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { showPanel(item->data(Qt::UserRole).toInt()); });
  connect(ui_->showPanelButton, &QPushButton::clicked, this, &VorpaneDlg::showSelectedPanels);
  ui_->unitList->installEventFilter(new ListKeys(this, [this](int id) { showPanel(id); }));
  // A line too long for the list keeps its start (ID, state) and its end (which unit) in view;
  // the whole line is its tooltip.
  ui_->unitList->setTextElideMode(Qt::ElideMiddle);
  ui_->unitList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  api_.Load();  // a failed load shows as no unit ever answering
  for (int i = 0; i < kDeviceCount; ++i) {
    panelOpen_[i] = 0;
    panels_[i] = std::make_unique<DevFormWindow>(api_, dialogs_);
    panels_[i]->setWindowIcon(appIcon());
    connect(panels_[i].get(), &DevFormWindow::closedByUser, this, [this, i] {
      userClosed_[i] = true;
      panelOpen_[i] = 0;
      refreshUnitList();
    });
  }
  connect(&discovery_, &QTimer::timeout, this, &VorpaneDlg::OnTimer);
  discovery_.start(kDiscoveryPeriodMs);
}

VorpaneDlg::~VorpaneDlg() {
  if (!unloaded_) savePlaces();
}

void VorpaneDlg::OnTimer() {
  for (int i = 0; i < kDeviceCount && panels_[i]; ++i) {
    if (opening_[i]) continue;
    const auto id = static_cast<std::int16_t>(i);
    if (panelOpen_[i] == 0) {
      const bool present = api_.Chk(id) == 0;
      if (!present) {
        // A closed panel opens again when its unit comes back.
        userClosed_[i] = false;
        if (units_[i] == Unit::Present) units_[i] = Unit::Removed;
      } else if (!userClosed_[i]) {
        OpenPanel(id);
      }
    } else if (!panels_[i]->isVisible()) {
      panelOpen_[i] = 0;
    }
    // The window may have been closed while an opening waited on its message.
    if (unloaded_) return;
  }
  refreshUnitList();
}

void VorpaneDlg::OpenPanel(std::int16_t id) {
  DevFormWindow& panel = *panels_[id];
  opening_[id] = true;
  panel.form().OpenForDevice(id);
  opening_[id] = false;
  if (!panels_[id]) return;
  units_[id] = Unit::Present;
  userClosed_[id] = false;
  // Sized for the screen first: the window manager keeps a window that is too tall for it
  // at the top, its title bar off the screen.
  panel.fitScreen();
  if (!panel.placed()) panel.placeAt(firstPlace(id, panel.expectedFrameSize()));
  // Shown whatever the opening found: a panel that cannot read its unit hides itself again.
  panel.show();
  panel.raise();
  panel.activateWindow();
  panelOpen_[id] = 1;
}

void VorpaneDlg::showPanel(int id) {
  if (id < 0 || id >= kDeviceCount || !panels_[id] || opening_[id]) return;
  DevFormWindow& panel = *panels_[id];
  if (panelOpen_[id] != 0 && panel.isVisible()) {
    panel.raise();
    panel.activateWindow();
    return;
  }
  if (api_.Chk(static_cast<std::int16_t>(id)) == 0) OpenPanel(static_cast<std::int16_t>(id));
  if (!unloaded_) refreshUnitList();
}

void VorpaneDlg::showSelectedPanels() {
  for (QListWidgetItem* item : ui_->unitList->selectedItems()) {
    showPanel(item->data(Qt::UserRole).toInt());
    if (unloaded_) return;
  }
}

QString VorpaneDlg::unitLine(int id) const {
  QString line;
  switch (units_[id]) {
    case Unit::Unknown:
      return {};
    case Unit::Removed:
      line = tr("ID = %1  取り外されました").arg(id);
      break;
    case Unit::Present: {
      const DevForm& form = panels_[id]->form();
      QString state =
          form.IsRecording()
              ? tr("記録中  %1 行")
                    .arg(QString::fromStdString(EtcFunc().FormatThousands(form.totalLength())))
              : tr("待機中");
      if (!panels_[id]->isVisible()) state += tr("  (閉じています)");
      line = tr("ID = %1  %2").arg(id).arg(state);
      break;
    }
  }
  if (!identities_[id].empty()) line += "  " + QString::fromStdString(identities_[id]);
  return line;
}

QStringList VorpaneDlg::unitLines() const {
  QStringList lines;
  for (int row = 0; row < ui_->unitList->count(); ++row) lines << ui_->unitList->item(row)->text();
  return lines;
}

void VorpaneDlg::refreshUnitList() {
  QListWidget& list = *ui_->unitList;
  int row = 0;
  for (int id = 0; id < kDeviceCount && panels_[id]; ++id) {
    if (units_[id] == Unit::Present) {
      // Read again at every refresh: a second unit with the same ID may come or go.
      if (const auto identity = readUnitIdentity(api_, static_cast<std::int16_t>(id))) {
        identities_[id] = unitIdentityText(*identity);
      }
    }
    const QString line = unitLine(id);
    QListWidgetItem* item = row < list.count() ? list.item(row) : nullptr;
    const bool here = item != nullptr && item->data(Qt::UserRole).toInt() == id;
    if (line.isEmpty()) {
      if (here) delete list.takeItem(row);
      continue;
    }
    if (!here) {
      item = new QListWidgetItem;
      item->setData(Qt::UserRole, id);
      list.insertItem(row, item);
    }
    if (item->text() != line) {
      item->setText(line);
      // The whole line where the list is too narrow for a long location, with the list's hint.
      item->setToolTip(line + '\n' + list.toolTip());
    }
    ++row;
  }
  while (list.count() > row) delete list.takeItem(row);
}

void VorpaneDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);  // centres the window on its first showing
  if (!shownBefore_) {
    shownBefore_ = true;
    placeMainWindow();
  }
}

void VorpaneDlg::placeMainWindow() {
  const QScreen* screen = this->screen();
  if (screen == nullptr) return;
  const QRect room = screen->availableGeometry();
  const QSize frame = size() + QSize(8, 32);
  const QVariant saved = settings().value("main/pos");
  if (saved.isValid() && room.contains(saved.toPoint() + QPoint(40, 8))) {
    move(saved.toPoint());
    return;
  }
  // Where the framework put it (centred), unless a panel finds no room beside it: then at the
  // screen's left, so that the panels cascade beside it instead of over it, and "終了" stays
  // in sight.
  const int panelWidth = panels_[0] ? panels_[0]->expectedFrameSize().width() : 0;
  const QPoint centred = pos();
  if (centred.x() + frame.width() + 8 + panelWidth <= room.right() + 1) return;
  move(room.left() + 8, std::clamp(centred.y(), room.top(),
                                   std::max(room.top(), room.bottom() + 1 - frame.height())));
}

QPoint VorpaneDlg::firstPlace(int id, QSize panelSize) {
  const QVariant saved = settings().value(placeKey(id));
  if (saved.isValid()) {
    const QPoint at = saved.toPoint();
    for (const QScreen* screen : QGuiApplication::screens()) {
      const QRect room = screen->availableGeometry();
      // On this screen when its title bar is: then all of it that fits.
      if (!room.contains(at + QPoint(std::min(40, panelSize.width() / 2), 8))) continue;
      return {std::clamp(at.x(), room.left(),
                         std::max(room.left(), room.right() + 1 - panelSize.width())),
              std::clamp(at.y(), room.top(),
                         std::max(room.top(), room.bottom() + 1 - panelSize.height()))};
    }
  }
  return cascadePosition(panelsPlaced_++, panelSize);
}

void VorpaneDlg::savePlaces() const {
  QSettings places = settings();
  if (shownBefore_) places.setValue("main/pos", pos());
  for (int id = 0; id < kDeviceCount; ++id) {
    if (panels_[id] && panels_[id]->placed()) places.setValue(placeKey(id), panels_[id]->place());
  }
}

QPoint VorpaneDlg::cascadePosition(int order, QSize panelSize) const {
  const QRect frame = frameGeometry();
  const QScreen* screen = this->screen();
  const QRect room = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  constexpr int kStep = 32;
  // Beside the main window, or from the screen's corner when there is no room there for a few
  // steps of the cascade; as many steps as fit before it starts over. A screen too low for
  // steps down (a large scale factor) still gets them across, so no two panels of the first
  // round share a place.
  const auto across = [&](QPoint origin) {
    return std::max(1, (room.right() + 1 - panelSize.width() - origin.x()) / kStep + 1);
  };
  const auto down = [&](QPoint origin) {
    return std::max(1, (room.bottom() + 1 - panelSize.height() - origin.y()) / kStep + 1);
  };
  constexpr int kFewSteps = 4;
  QPoint first(frame.right() + 1 + 8, frame.top());
  if (std::max(across(first), down(first)) < kFewSteps) first = room.topLeft() + QPoint(8, 8);
  const int stepsAcross = across(first);
  const int stepsDown = down(first);
  const int step = order % std::max(stepsAcross, stepsDown);
  QPoint at = first + QPoint(std::min(step, stepsAcross - 1) * kStep,
                             std::min(step, stepsDown - 1) * kStep);
  at.setX(
      std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - panelSize.width())));
  at.setY(
      std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - panelSize.height())));
  return at;
}

void VorpaneDlg::showAbout() {
  // Modal to the main window only: the panels stay usable while it is open.
  AboutDlg about(this);
  about.setWindowModality(Qt::WindowModal);
  about.exec();
}

std::vector<int> VorpaneDlg::recordingPanels() const {
  std::vector<int> ids;
  for (int id = 0; id < kDeviceCount; ++id) {
    if (panels_[id] && panels_[id]->form().IsRecording()) ids.push_back(id);
  }
  return ids;
}

bool VorpaneDlg::mayEnd(EndBy how) {
  // A second request while the question is open or the recordings are being stopped.
  if (askingEnd_ || stopping_) return false;
  if (recordingPanels().empty()) return true;
  if (!endAgreed_) {
    QStringList names;
    for (const int id : recordingPanels()) names << panels_[id]->windowTitle();
    askingEnd_ = true;
    const bool yes = dialogs_.question(
        this,
        tr("次のパネルが記録中です。\n%1\n\n記録を終了してプログラムを終了しますか?")
            .arg(names.join('\n'))
            .toStdString(),
        QCoreApplication::applicationName().toStdString());
    askingEnd_ = false;
    if (!yes) return false;
    endAgreed_ = true;
  }
  if (dialogs_.openCount() > 0) {
    // A panel's handler waits on one of its dialogs: its recording can be stopped only once
    // that handler has returned. The dialogs close now, and the request comes again.
    dialogs_.closeAll();
    QTimer::singleShot(0, this, [this, how] {
      if (how == EndBy::QuitButton) {
        accept();
      } else {
        close();
      }
    });
    return false;
  }
  stopping_ = true;
  const std::vector<int> stopped = recordingPanels();
  for (const int id : stopped) panels_[id]->form().StopRecording();
  // A Stop whose tail is written over turns of the event loop is waited for: the library
  // must not go before the last samples are in their files.
  waitUntil([this] { return recordingPanels().empty(); }, kStopDeadlineMs);
  stopping_ = false;
  // The panels go with the program: where it was started from, what became of their files.
  for (const int id : stopped) {
    std::fprintf(stderr, "vorpane: ID = %d: recording ended with the program, %s lines saved\n", id,
                 EtcFunc().FormatThousands(panels_[id]->form().totalLength()).c_str());
  }
  return true;
}

void VorpaneDlg::accept() {
  if (!mayEnd(EndBy::QuitButton)) return;
  QDialog::accept();
}

void VorpaneDlg::reject() {
  // Escape ends the program as the close box does.
  if (closing_) {
    QDialog::reject();
  } else {
    close();
  }
}

void VorpaneDlg::closeEvent(QCloseEvent* event) {
  if (unloaded_) {  // a second close request: the sequence has run
    closing_ = true;
    QDialog::closeEvent(event);
    closing_ = false;
    return;
  }
  if (!mayEnd(EndBy::CloseRequest)) {
    event->ignore();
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
  savePlaces();
  // Every recording has ended by its Stop action above.
  for (auto& panel : panels_) {
    if (!panel) continue;
    panel->hide();
    panel.reset();
  }
  api_.Unload();
  closing_ = true;
  QDialog::closeEvent(event);
  closing_ = false;
}

}  // namespace vorpane
