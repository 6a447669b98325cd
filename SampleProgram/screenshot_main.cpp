// vorpane-screenshots: renders the main window, a panel at rest and a panel during a recording
// to PNG files, with the device library linked in and talking to a pelmor-sim on the given bus.
// Run it on Qt's offscreen platform (scripts/render-screenshots.sh does).
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "backend_factory.h"
#include "event_wait.h"
#include "pelmor_api_static.h"
#include "simbus_backend.h"
#include "vorpane_dlg.h"

namespace {

using vorpane::waitUntil;

// Nobody answers dialogs here: messages go to standard error, the recording to a scratch file.
class UnattendedDialogs final : public vorpane::DialogService {
 public:
  explicit UnattendedDialogs(std::string recordingPath) : path_(std::move(recordingPath)) {}
  void message(QWidget*, const std::string& text, const std::string& caption,
               vorpane::MessageIcon) override {
    std::fprintf(stderr, "vorpane-screenshots: message [%s] %s\n", caption.c_str(), text.c_str());
  }
  // Answers at once, so that a recording can start with nobody there to choose a file.
  std::optional<std::string> saveFileName(QWidget*) override { return path_; }

 private:
  std::string path_;
};

// Pending events are handled first, so that the picture shows the window's latest state.
bool save(QWidget& window, const std::string& path) {
  QApplication::processEvents();
  if (window.grab().save(QString::fromStdString(path), "PNG")) return true;
  std::fprintf(stderr, "vorpane-screenshots: cannot write %s\n", path.c_str());
  return false;
}

// Returns the exit status, so that main can report and leave in one statement.
int fail(const char* what) {
  std::fprintf(stderr, "vorpane-screenshots: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bus;
  std::string out = ".";
  // Arguments are taken as name and value pairs: an unknown pair is skipped, and a last name
  // without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--bus-name") == 0) bus = argv[i + 1];
    if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
  }
  if (bus.empty()) return fail("usage: vorpane-screenshots --bus-name NAME [--out DIR]");

  QApplication app(argc, argv);
  QApplication::setApplicationName("vorpane");
  QApplication::setFont(QFont("IPAPGothic", 9));
  // Set before the main window is built, because its constructor loads the library. The lambda
  // holds its own copy of the bus name.
  pelmor::setBackendFactoryForTesting([bus] {
    pelmor::usbkit::BackendList backends;
    backends.push_back(std::make_unique<pelmor::usbkit::SimbusBackend>(bus));
    return backends;
  });

  const std::string scratch = out + "/.vorpane-screenshot-recording.dat";
  const vorpane::PelmorApi api = vorpane::staticPelmorApi();
  // Declared before the window, which keeps a reference to it, and so destroyed after it.
  UnattendedDialogs dialogs(scratch);
  vorpane::VorpaneDlg dlg(api, dialogs);
  dlg.show();
  // No call here opens the panel: the window's discovery timer does, once unit 0 answers.
  if (!waitUntil([&] { return dlg.panelOpen(0); })) return fail("no panel opened for unit 0");
  vorpane::DevFormWindow& panel = *dlg.panel(0);
  auto* d0 = panel.findChild<QLabel*>("d0Level");
  if (!waitUntil([&] { return !d0->text().isEmpty(); })) return fail("no line levels shown");
  panel.findChild<QPushButton*>("convertButton")->click();

  // The panel's picture is skipped when the main window's could not be written.
  bool ok = save(dlg, out + "/main-window.png") && save(panel, out + "/panel.png");

  panel.findChild<QPushButton*>("startButton")->click();
  // Checked without waiting, so the recording has to be running by the time click() returns.
  if (!panel.form().recording()) return fail("the recording did not start");
  panel.findChild<QPushButton*>("softTriggerButton")->click();
  // Waits for 20000 pairs, so that the picture shows a recording well under way.
  if (!waitUntil([&] { return panel.form().totalLength() >= 20000; }))
    return fail("the recording delivered nothing");
  // save() stands on the left so that this picture is taken even when an earlier one failed.
  ok = save(panel, out + "/panel-recording.png") && ok;
  // Stopped before the scratch file is removed, while the panel still exists.
  panel.findChild<QPushButton*>("stopButton")->click();
  std::filesystem::remove(scratch);
  // Closing destroys the panels and unloads the library, so `panel` must not be used after this.
  dlg.close();
  return ok ? 0 : 1;
}
