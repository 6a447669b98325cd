#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <memory>

#include "scratch_dir.h"

namespace vorpane::testing {
namespace {

class OffscreenQt : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The windows' settings (their places) go to a directory of this test program's own,
    // never into the user's.
    config_ = std::make_unique<pelmor::testing::ScratchDir>("vorpane-test-config");
    qputenv("XDG_CONFIG_HOME", config_->str().c_str());
    static int argc = 1;
    static char name[] = "vorpane";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    QApplication::setFont(QFont("IPAPGothic", 9));
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
    config_.reset();
  }

 private:
  QApplication* app_ = nullptr;
  std::unique_ptr<pelmor::testing::ScratchDir> config_;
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
