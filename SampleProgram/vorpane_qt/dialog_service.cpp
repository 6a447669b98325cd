#include "dialog_service.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <algorithm>

#include "app_language.h"

namespace vorpane {
namespace {

constexpr const char* kSettingsOrganization = "vorpane";
constexpr const char* kSettingsApplication = "vorpane";
constexpr const char* kLastFolderKey = "recording/lastFolder";

// Window managers cut a caption that is wider than its window's title bar: a short text under
// a long caption ("正常に終了しました" under "リターンエラー") gets a box wide enough for
// both. The title font is the window manager's; a bold one a little larger than ours, and
// room for the title bar's icon and buttons, is a safe guess.
void makeRoomForCaption(QMessageBox& box, const QString& caption) {
  QFont title = QApplication::font();
  title.setBold(true);
  title.setPointSizeF(title.pointSizeF() * 1.25);
  const int needed = QFontMetrics(title).horizontalAdvance(caption) + 120;
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                grid->rowCount(), 0, 1, grid->columnCount());
}

// The owner a dialog can be modal to: a hidden window cannot show that it is blocked.
QWidget* visibleOwner(QWidget* owner) {
  return owner != nullptr && owner->isVisible() ? owner : nullptr;
}

}  // namespace

int QtDialogService::run(QDialog& dialog) {
  // QDialog::exec() would block every window of the application when the dialog has no owner:
  // shown by hand, the dialog is modal to its owner's window only.
  dialog.setWindowModality(dialog.parentWidget() != nullptr ? Qt::WindowModal : Qt::NonModal);
  QEventLoop loop;
  QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
  open_.emplace_back(&dialog);
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
  loop.exec(QEventLoop::DialogExec);
  open_.erase(std::remove(open_.begin(), open_.end(), QPointer<QDialog>(&dialog)), open_.end());
  return dialog.result();
}

void QtDialogService::message(QWidget* owner, const std::string& text, const std::string& caption,
                              MessageIcon icon) {
  if (closing_) return;
  const QString title = panelText(caption);
  QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, title,
                  panelText(text), QMessageBox::Ok, visibleOwner(owner));
  makeRoomForCaption(box, title);
  // The text (a file name, a line count) can be selected and copied.
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  run(box);
}

bool QtDialogService::question(QWidget* owner, const std::string& text,
                               const std::string& caption) {
  if (closing_) return false;
  const QString title = QString::fromStdString(caption);
  QMessageBox box(QMessageBox::Question, title, QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No, visibleOwner(owner));
  box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("DialogService", "はい(&Y)"));
  box.button(QMessageBox::No)->setText(QCoreApplication::translate("DialogService", "いいえ(&N)"));
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  makeRoomForCaption(box, title);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  run(box);
  return box.clickedButton() == box.button(QMessageBox::Yes);
}

std::optional<std::string> QtDialogService::saveFileName(QWidget* owner) {
  if (closing_) return std::nullopt;
  QFileDialog dialog(visibleOwner(owner));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter("Data File (*.dat)");
  dialog.setDefaultSuffix("dat");
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  // The folder of the last recording, across runs (~/.config/vorpane/vorpane.conf).
  QSettings settings(kSettingsOrganization, kSettingsApplication);
  const QString folder = settings.value(kLastFolderKey).toString();
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) dialog.setDirectory(folder);
  if (run(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QString chosen = dialog.selectedFiles().front();
  settings.setValue(kLastFolderKey, QFileInfo(chosen).absolutePath());
  return chosen.toStdString();
}

void QtDialogService::closeAll() {
  closing_ = true;
  for (const QPointer<QDialog>& dialog : open_) {
    if (dialog) dialog->reject();
  }
}

}  // namespace vorpane
