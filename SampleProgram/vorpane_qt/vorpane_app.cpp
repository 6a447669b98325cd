#include "vorpane_app.h"

#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

#include "app_icon.h"
#include "app_language.h"
#include "dialog_service.h"
#include "instance_lock.h"
#include "pelmor_api_loader.h"
#include "vorpane_dlg.h"

namespace vorpane {
namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

int VorpaneApp::InitInstance(int argc, char** argv) {
  if (!isSet("QT_QPA_PLATFORM") && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
    std::fputs(
        "vorpane: no display to open windows on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
        "Start it from a desktop session, or over ssh -X.\n",
        stderr);
    return 2;
  }
  QApplication app(argc, argv);
  if (!setUpLanguage(app, argc, argv)) return 2;
  QApplication::setApplicationVersion("1.0.0.1");
  QApplication::setFont(QFont("IPAPGothic", 9));
  QApplication::setWindowIcon(appIcon());

  // Before the library is bound: a second Vorpane must not touch the units of the first.
  InstanceLock lock;
  std::string error;
  switch (lock.acquire(InstanceLock::defaultPath(), error)) {
    case InstanceLock::Result::Acquired:
      break;
    case InstanceLock::Result::HeldElsewhere: {
      const QString text =
          QCoreApplication::translate("VorpaneApp",
                                      "Vorpane はすでに起動しています。\n"
                                      "同じユニットを使う Vorpane は一度に一つだけ起動できます。");
      std::fprintf(stderr, "vorpane: %s\n", text.toLocal8Bit().constData());
      QMessageBox::critical(nullptr, QApplication::applicationName(), text);
      return 3;
    }
    case InstanceLock::Result::Failed:
      // Without the lock the program still works; a second one could disturb it.
      std::fprintf(stderr, "vorpane: no instance lock (%s); starting anyway\n", error.c_str());
      error.clear();
      break;
  }

  const auto api = bindPelmorLibrary(kPelmorLibraryName, error);
  if (!api) {
    const std::string text = "The device library cannot be used: " + error;
    std::fprintf(stderr, "vorpane: %s\n", text.c_str());
    QMessageBox::critical(nullptr, QApplication::applicationName(), QString::fromStdString(text));
    return 1;
  }

  QtDialogService dialogs;
  {
    VorpaneDlg dialog(*api, dialogs);
    // Not QDialog::exec(): that would block every other window, and the panels are windows
    // of their own that the user works in while the main window is up. The loop ends when the
    // main window ends, by its close box or by "終了"; a dialog still open in a panel is
    // closed then, so that its panel's handler returns before the panel goes.
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, [&] {
      dialogs.closeAll();
      loop.quit();
    });
    dialog.show();
    loop.exec();
  }  // the panels go with the main window
  return 0;
}

}  // namespace vorpane
