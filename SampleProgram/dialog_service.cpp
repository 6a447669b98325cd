#include "dialog_service.h"

#include <QFileDialog>
#include <QMessageBox>

namespace vorpane {

void QtDialogService::message(QWidget* owner, const std::string& text, const std::string& caption,
                              MessageIcon icon) {
  QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                  QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok,
                  owner);
  box.exec();
}

std::optional<std::string> QtDialogService::saveFileName(QWidget* /*owner*/) {
  // Without an owner, as a result message: the panel guards against its own re-entry.
  QFileDialog dialog(nullptr);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter("Data File (*.dat)");
  dialog.setDefaultSuffix("dat");
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

}  // namespace vorpane
