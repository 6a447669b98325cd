#include "about_dlg.h"

#include "app_icon.h"
#include "ui_about_dlg.h"

namespace vorpane {

AboutDlg::AboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::AboutDlg>()) {
  ui_->setupUi(this);
  setFixedSize(size());
  ui_->iconLabel->setPixmap(appIcon().pixmap(32, 32));
  connect(ui_->okButton, &QPushButton::clicked, this, &QDialog::accept);
}

AboutDlg::~AboutDlg() = default;

}  // namespace vorpane
