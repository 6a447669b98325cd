// vorpane-waveform-screenshots: records from a pelmor-sim on the given bus through a real panel
// with its waveform window open, and renders the window to PNG while recording, after Stop
// (the whole recording) and zoomed in to single samples with the cursor readout. Run it on Qt's
// offscreen platform or on any display (scripts/render-waveform-screenshots.sh does).
#include <QApplication>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "backend_factory.h"
#include "event_wait.h"
#include "pelmor_api_static.h"
#include "simbus_backend.h"
#include "vorpane_dlg.h"
#include "waveform_window.h"

namespace {

using vorpane::waitUntil;

class UnattendedDialogs final : public vorpane::DialogService {
 public:
  explicit UnattendedDialogs(std::string recordingPath) : path_(std::move(recordingPath)) {}
  void message(QWidget*, const std::string& text, const std::string& caption,
               vorpane::MessageIcon) override {
    std::fprintf(stderr, "vorpane-waveform-screenshots: message [%s] %s\n", caption.c_str(),
                 text.c_str());
  }
  std::optional<std::string> saveFileName(QWidget*) override { return path_; }

 private:
  std::string path_;
};

bool save(QWidget& window, const std::string& path) {
  QApplication::processEvents();
  if (window.grab().save(QString::fromStdString(path), "PNG")) return true;
  std::fprintf(stderr, "vorpane-waveform-screenshots: cannot write %s\n", path.c_str());
  return false;
}

int fail(const char* what) {
  std::fprintf(stderr, "vorpane-waveform-screenshots: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bus;
  std::string out = ".";
  int unit = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--bus-name") == 0) bus = argv[i + 1];
    if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
    if (std::strcmp(argv[i], "--unit") == 0) unit = std::atoi(argv[i + 1]);
  }
  if (bus.empty()) {
    return fail("usage: vorpane-waveform-screenshots --bus-name NAME [--out DIR] [--unit ID]");
  }

  QApplication app(argc, argv);
  QApplication::setFont(QFont("IPAPGothic", 9));
  pelmor::setBackendFactoryForTesting([bus] {
    pelmor::usbkit::BackendList backends;
    backends.push_back(std::make_unique<pelmor::usbkit::SimbusBackend>(bus));
    return backends;
  });

  const std::string scratch = out + "/.vorpane-waveform-recording.dat";
  const vorpane::PelmorApi api = vorpane::staticPelmorApi();
  UnattendedDialogs dialogs(scratch);
  vorpane::VorpaneDlg dlg(api, dialogs);
  if (!waitUntil([&] { return dlg.panelOpen(unit); })) return fail("no panel opened");
  vorpane::DevFormWindow& panel = *dlg.panel(unit);
  panel.findChild<QPushButton*>("waveformButton")->click();
  vorpane::WaveformWindow& window = panel.waveform();
  window.resize(960, 440);
  window.layout()->activate();

  // Signal Up at 0 V on CH1, 5,000 pairs before the trigger.
  panel.findChild<QComboBox*>("triggerType")->setCurrentIndex(4);
  panel.findChild<QLineEdit*>("triggerLevel")->setText("0");
  panel.findChild<QLineEdit*>("preTrigger")->setText("5000");
  panel.findChild<QPushButton*>("startButton")->click();
  if (!panel.form().recording()) return fail("the recording did not start");
  if (!waitUntil([&] { return panel.form().totalLength() >= 40000; }))
    return fail("the recording delivered nothing");
  bool ok = save(window, out + "/waveform-recording.png");
  if (!waitUntil([&] { return panel.form().totalLength() >= 80000; }))
    return fail("the recording stalled");
  panel.findChild<QPushButton*>("stopButton")->click();
  ok = save(window, out + "/waveform.png") && ok;

  // Around the trigger, down to single samples, the cursor on the trigger sample.
  vorpane::WaveformPlot& plot = window.plot();
  plot.showPairs(5000 - 30, 60);
  const QPointF at(plot.xOfPair(5000.5), plot.rowOfCode(2048));
  QMouseEvent move(QEvent::MouseMove, at, plot.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&plot, &move);
  ok = save(window, out + "/waveform-zoom.png") && ok;
  std::filesystem::remove(scratch);
  dlg.close();
  return ok ? 0 : 1;
}
