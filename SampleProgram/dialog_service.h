// The message boxes and the save-file dialog of the Qt windows. The application uses Qt's own;
// tests and the screenshot tool answer them from script instead of waiting for a user.
#pragma once

#include <optional>
#include <string>

#include "message_sink.h"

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
};

// Qt's message box and file dialog, modal to the application while they are open.
class QtDialogService final : public DialogService {
 public:
  void message(QWidget* owner, const std::string& text, const std::string& caption,
               MessageIcon icon) override;
  std::optional<std::string> saveFileName(QWidget* owner) override;
};

}  // namespace vorpane
