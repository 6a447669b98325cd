#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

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
    // What the windows remember (places, the last folder) goes to a folder of the test's own,
    // never to the user's settings.
    settings_ = std::make_unique<QTemporaryDir>();
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat}) {
      QSettings::setPath(format, QSettings::UserScope, settings_->path());
    }
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
    settings_.reset();
  }

 private:
  QApplication* app_ = nullptr;
  std::unique_ptr<QTemporaryDir> settings_;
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
