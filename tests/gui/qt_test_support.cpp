#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace vorpane::testing {
namespace {

class OffscreenQt : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "vorpane";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    QApplication::setFont(QFont("IPAPGothic", 9));
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

const auto* const kOffscreenQt = ::testing::AddGlobalTestEnvironment(new OffscreenQt);

}  // namespace

}  // namespace vorpane::testing

#if defined(__SANITIZE_THREAD__)
// Qt is not built with ThreadSanitizer: its thread pool hands work over through atomics the
// sanitizer does not see, so memory that Qt allocates on one thread and frees on another is
// reported as a race. Calls from Qt's own libraries are left out; our code and the device
// library stay checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n";
}
#endif
