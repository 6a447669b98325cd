// The About box: the program's name and version. Window thread only.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class AboutDlg;
}

namespace vorpane {

class AboutDlg final : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDlg(QWidget* parent);
  ~AboutDlg() override;

 private:
  std::unique_ptr<Ui::AboutDlg> ui_;
};

}  // namespace vorpane
