// The message boxes and the save-file dialog of the Qt windows. The application uses Qt's own;
// tests answer them from script instead of waiting for a user.
#pragma once

#include <QPointer>
#include <optional>
#include <string>
#include <vector>

#include "message_sink.h"

class QDialog;
class QWidget;

namespace vorpane {

class DialogService {
 public:
  virtual ~DialogService() = default;
  // A box with one OK button, owned by `owner` (none: nullptr); returns when it is closed.
  virtual void message(QWidget* owner, const std::string& text, const std::string& caption,
                       MessageIcon icon) = 0;
  // The file for a recording; empty when the user cancels.
  virtual std::optional<std::string> saveFileName(QWidget* owner) = 0;
  // A question with the buttons "はい" and "いいえ" (the default), owned by `owner`; true for
  // "はい". Closed without an answer, or not asked at all, it is "いいえ".
  virtual bool question(QWidget* owner, const std::string& text, const std::string& caption) {
    (void)owner;
    (void)text;
    (void)caption;
    return false;
  }
  // Dialogs that wait for the user now. The windows whose handlers wait on them must outlive
  // them.
  virtual int openCount() const { return 0; }
  // Closes every open dialog (as cancelled) and answers later requests at once without
  // showing anything: the program is ending.
  virtual void closeAll() {}
};

// Qt's message box and file dialog. Each is modal to the visible window that owns it and to
// nothing else, so the application's other windows stay usable; one whose owner is hidden
// belongs to no window. The call returns when the dialog is closed.
class QtDialogService final : public DialogService {
 public:
  void message(QWidget* owner, const std::string& text, const std::string& caption,
               MessageIcon icon) override;
  std::optional<std::string> saveFileName(QWidget* owner) override;
  bool question(QWidget* owner, const std::string& text, const std::string& caption) override;
  int openCount() const override { return static_cast<int>(open_.size()); }
  void closeAll() override;

 private:
  // Shows `dialog` modal to its owner only and waits for it; the dialog's result.
  int run(QDialog& dialog);

  std::vector<QPointer<QDialog>> open_;
  bool closing_ = false;
};

}  // namespace vorpane
