// Where the panel's messages go: a box with a text, a caption and one OK button that returns
// when the user has closed it.
#pragma once

#include <string>

namespace vorpane {

enum class MessageOwner {
  None,   // belongs to no window of the application
  Panel,  // owned by the panel that shows it, and modal to that panel only
};

enum class MessageIcon { None, Warning };

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Blocks until the user has closed the box.
  virtual void showMessage(const std::string& text, const std::string& caption, MessageOwner owner,
                           MessageIcon icon) = 0;
};

}  // namespace vorpane
