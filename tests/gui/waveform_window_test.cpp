// The waveform window on Qt's offscreen platform, behind a real panel window with a fake
// library: the panel's button, a square wave drawn at the expected rows and period, a rubber
// band zoom down to single samples with the readout, the live view of single conversions, and
// the geometry it remembers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardPaths>
#include <filesystem>

#include "dev_form_window.h"
#include "fake_pelmor_library.h"
#include "qt_test_support.h"
#include "scratch_dir.h"
#include "waveform_window.h"

namespace vorpane::testing {
namespace {

constexpr int kPeriodPairs = 2000;  // square wave: 1000 pairs at 3000, 1000 at 1000
constexpr int kTotalPairs = 40000;
constexpr std::int16_t kHigh = 3000;
constexpr std::int16_t kLow = 1000;

class WaveformWindowTest : public ::testing::Test {
 protected:
  WaveformWindowTest() {
    QStandardPaths::setTestModeEnabled(true);
    dir_ = scratch_.str();
    dialogs.saveAnswer = dir_ + "/rec.dat";
    panel.form().OpenForDevice(0);
  }

  template <typename T>
  T* child(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // A recording through the panel: CH1 the square wave, CH2 at 0 V, drained in ticks of 2,000
  // pairs as at the fastest clock, then stopped.
  void recordSquareWave() {
    child<QPushButton>(&panel, "startButton")->click();
    ASSERT_TRUE(panel.form().recording());
    lib.state = 2;
    for (int i = 0; i < kTotalPairs; ++i) {
      lib.ready.emplace_back((i % kPeriodPairs) < kPeriodPairs / 2 ? kHigh : kLow, 2048);
      if (lib.ready.size() == 2000) panel.form().OnTimer(kDrainTimer);
    }
    child<QPushButton>(&panel, "stopButton")->click();
    ASSERT_FALSE(panel.form().recording());
  }

  // Sizes the window so that the plot has `columns` pixel columns.
  void setPlotColumns(int columns) {
    WaveformWindow& window = panel.waveform();
    WaveformPlot& plot = window.plot();
    window.resize(window.width() + columns - plot.plotRect().width(), 420);
    window.layout()->activate();
    ASSERT_EQ(plot.plotRect().width(), columns);
  }

  void dragBox(WaveformPlot& plot, double firstPair, double lastPair) {
    const int y = plot.plotRect().center().y();
    const QPoint from(static_cast<int>(plot.xOfPair(firstPair)), y);
    const QPoint to(static_cast<int>(plot.xOfPair(lastPair)), y + 3);
    mouse(&plot, QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(&plot, QEvent::MouseMove, to, Qt::LeftButton);
    mouse(&plot, QEvent::MouseButtonRelease, to, Qt::LeftButton);
  }

  void mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent event(type, at, target->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  }

  FakeLibrary lib;
  PelmorApi api = FakeLibrary::table();
  ScriptedDialogs dialogs;
  DevFormWindow panel{api, dialogs};
  pelmor::testing::ScratchDir scratch_{"vorpane-waveform-window"};
  std::string dir_;
};

TEST_F(WaveformWindowTest, PanelButtonBelowTheFormOpensTheWindow) {
  auto* button = child<QPushButton>(&panel, "waveformButton");
  EXPECT_EQ(button->text().toStdString(), "波形");
  EXPECT_EQ(button->toolTip().toStdString(), "Waveform");
  // Below every control of the form, inside the panel.
  QWidget* form = button->parentWidget();  // the form's controls, in the panel's scroll area
  ASSERT_EQ(form, panel.findChild<QWidget*>("panelForm"));
  ASSERT_GT(form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 40);
  for (QWidget* control : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (control == button || control->isWindow()) continue;
    EXPECT_GE(button->geometry().top(), control->geometry().bottom())
        << control->objectName().toStdString();
  }
  EXPECT_LE(button->geometry().bottom(), form->height());
  EXPECT_EQ(form->size(), panel.size()) << "on a screen where it fits, no scroll bar";
  EXPECT_EQ(panel.minimumSize(), panel.maximumSize()) << "the panel keeps a fixed size";

  button->click();
  WaveformWindow& window = panel.waveform();
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isWindow());
  EXPECT_EQ(window.objectName().toStdString(), "waveformWindow");
  EXPECT_EQ(window.windowTitle().toStdString(), "ID = 0  波形");
  window.close();
  EXPECT_FALSE(window.isVisible());

  // The same from the panel's context menu.
  QAction* entry = nullptr;
  for (QAction* action : panel.actions()) {
    if (action->text() == "波形を表示") entry = action;
  }
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(panel.contextMenuPolicy(), Qt::ActionsContextMenu);
  entry->trigger();
  EXPECT_TRUE(window.isVisible());
}

TEST_F(WaveformWindowTest, ClosedWindowStillFollowsTheRecordingAndChangesNothingElse) {
  WaveformWindow& window = panel.waveform();
  window.showAndRaise();
  window.close();
  child<QPushButton>(&panel, "startButton")->click();
  ASSERT_TRUE(panel.form().recording());
  lib.addPairs(500);
  panel.form().OnTimer(kDrainTimer);
  EXPECT_EQ(window.recording().pairs(), 500);
  EXPECT_TRUE(window.recording().running());
  EXPECT_FALSE(window.isVisible()) << "a drain does not open the window";
  child<QPushButton>(&panel, "stopButton")->click();
  EXPECT_FALSE(window.recording().running());
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(WaveformWindowTest, SquareWaveAlternatesBetweenItsTwoRowsAtItsPeriod) {
  panel.waveform().showAndRaise();
  WaveformPlot& plot = panel.waveform().plot();
  recordSquareWave();
  // 1,000 columns of plot: 40 pairs a column, one period every 50 columns.
  setPlotColumns(1000);
  plot.showWhole();
  ASSERT_EQ(plot.visiblePairs(), kTotalPairs);
  const QImage image = plot.grab().toImage();
  const QColor ch1(240, 208, 32);
  const int high = plot.rowOfCode(kHigh), low = plot.rowOfCode(kLow);
  ASSERT_LT(high, low);
  // Each column: H (trace at the high row only), L (low row only) or T (both: a step).
  std::string kinds;
  for (int x = plot.plotRect().left(); x <= plot.plotRect().right(); ++x) {
    const bool atHigh = image.pixelColor(x, high) == ch1;
    const bool atLow = image.pixelColor(x, low) == ch1;
    kinds += atHigh && atLow ? 'T' : atHigh ? 'H' : atLow ? 'L' : '.';
  }
  ASSERT_EQ(kinds.find('.'), std::string::npos) << kinds;
  // Nothing between the rows but the steps.
  for (int x = plot.plotRect().left() + 5; x < plot.plotRect().left() + 20; ++x) {
    EXPECT_NE(image.pixelColor(x, (high + low) / 2), ch1) << x;
  }
  // Steps every half period (25 columns), within the pyramid's widening of a column or two.
  std::vector<int> steps;
  for (std::size_t i = 1; i < kinds.size(); ++i) {
    if (kinds[i] != kinds[i - 1] && kinds[i] != 'T') steps.push_back(static_cast<int>(i));
  }
  ASSERT_EQ(steps.size(), 2u * kTotalPairs / kPeriodPairs - 1) << kinds;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    EXPECT_NEAR(steps[k], 25 * (k + 1), 2) << "step " << k << " " << kinds;
    EXPECT_EQ(kinds[steps[k]], k % 2 == 0 ? 'L' : 'H') << "step " << k;
  }
  EXPECT_EQ(kinds.front(), 'H');
}

TEST_F(WaveformWindowTest, RubberBandZoomsToSingleSamplesAndTheReadoutFollows) {
  panel.waveform().showAndRaise();
  WaveformPlot& plot = panel.waveform().plot();
  recordSquareWave();
  setPlotColumns(1000);
  plot.showWhole();
  const QString whole = plot.readout();
  EXPECT_TRUE(whole.startsWith("表示 ")) << whole.toStdString();

  // Flat boxes (a time zoom only): the first period, then about 40 pairs around its step.
  dragBox(plot, 0, 2000);
  EXPECT_FALSE(plot.following());
  EXPECT_NEAR(plot.visiblePairs(), 2000, 80);
  const QString firstZoom = plot.readout();
  EXPECT_NE(firstZoom, whole);
  EXPECT_TRUE(firstZoom.startsWith("表示 0 ms … 20")) << firstZoom.toStdString();
  dragBox(plot, 980, 1020);
  const int y = plot.plotRect().center().y();
  EXPECT_NEAR(plot.firstPair(), 980, 40);
  EXPECT_NEAR(plot.visiblePairs(), 40, 40);
  EXPECT_LT(plot.visiblePairs(), 100);
  EXPECT_EQ(plot.rowOfCode(voltsToCode(2.5)), plot.plotRect().top()) << "volts stay whole";
  EXPECT_EQ(plot.rowOfCode(voltsToCode(-2.5)), plot.plotRect().bottom());
  EXPECT_NE(plot.readout(), firstZoom);

  // Over single samples the readout names the sample and its values, read back from the file.
  plot.grab();
  for (const int pair : {999, 1000}) {
    mouse(&plot, QEvent::MouseMove, {static_cast<int>(plot.xOfPair(pair + 0.5)), y}, Qt::NoButton);
    const double volts = codeToVolts(pair < 1000 ? kHigh : kLow);
    const QString expected = QString("#%1  CH1 %2 V  CH2 0.0000 V").arg(pair).arg(volts, 0, 'f', 4);
    EXPECT_TRUE(plot.readout().contains(expected))
        << plot.readout().toStdString() << " / " << expected.toStdString();
    EXPECT_EQ(child<QLabel>(&panel.waveform(), "waveformReadout")->text(), plot.readout());
  }

  // The wheel zooms out again around the cursor; a double click shows the whole recording.
  const double before = plot.visiblePairs();
  QWheelEvent wheel(QPointF(plot.plotRect().center()), plot.mapToGlobal(plot.plotRect().center()),
                    {}, {0, -360}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&plot, &wheel);
  EXPECT_GT(plot.visiblePairs(), before * 1.9);
  mouse(&plot, QEvent::MouseButtonDblClick, plot.plotRect().center(), Qt::LeftButton);
  EXPECT_EQ(plot.visiblePairs(), kTotalPairs);
  EXPECT_EQ(plot.firstPair(), 0);
}

TEST_F(WaveformWindowTest, LiveViewTakesSingleConversionsAndStopsWhenARecordingStarts) {
  WaveformWindow& window = panel.waveform();
  window.showAndRaise();
  lib.codes[0] = 3072;
  lib.codes[1] = 1024;
  lib.calls.clear();
  child<QCheckBox>(&window, "waveformLiveCheck")->setChecked(true);
  EXPECT_TRUE(window.liveRunning());
  ASSERT_TRUE(waitUntil([&] { return lib.callsTo("Ad_Single").size() >= 6; }));
  EXPECT_TRUE(window.plot().readout().startsWith("ライブ"));

  child<QPushButton>(&panel, "startButton")->click();
  ASSERT_TRUE(panel.form().recording());
  EXPECT_FALSE(window.liveRunning());
  EXPECT_FALSE(child<QCheckBox>(&window, "waveformLiveCheck")->isChecked());
  EXPECT_FALSE(child<QCheckBox>(&window, "waveformLiveCheck")->isEnabled());
  lib.calls.clear();
  lib.addPairs(100);
  panel.form().OnTimer(kDrainTimer);
  EXPECT_TRUE(lib.callsTo("Ad_Single").empty());
  child<QPushButton>(&panel, "stopButton")->click();
  EXPECT_TRUE(child<QCheckBox>(&window, "waveformLiveCheck")->isEnabled());
}

TEST_F(WaveformWindowTest, LiveViewEndsWithAMessageWhenTheUnitDoesNotAnswer) {
  WaveformWindow& window = panel.waveform();
  window.showAndRaise();
  lib.results["Ad_Single"] = 6;
  child<QCheckBox>(&window, "waveformLiveCheck")->setChecked(true);
  EXPECT_FALSE(window.liveRunning());
  EXPECT_TRUE(child<QLabel>(&window, "waveformReadout")->text().contains("6"));
  EXPECT_TRUE(dialogs.shown.empty());
}

// Closed by the user, or still open when its panel goes (the program ends): the next window of
// that unit opens where it was.
TEST_F(WaveformWindowTest, WindowRemembersItsGeometryWhenClosedOrWithItsPanel) {
  for (const bool panelDestroyed : {false, true}) {
    SCOPED_TRACE(panelDestroyed ? "panel destroyed" : "window closed");
    auto first = std::make_unique<DevFormWindow>(api, dialogs);
    first->form().OpenForDevice(0);
    WaveformWindow& window = first->waveform();
    window.showAndRaise();
    window.setGeometry(panelDestroyed ? 160 : 120, 140, 700, 380);
    const QRect placed = window.geometry();
    if (panelDestroyed) {
      first.reset();
    } else {
      window.close();
    }

    DevFormWindow second(api, dialogs);
    second.form().OpenForDevice(0);
    second.waveform().showAndRaise();
    EXPECT_EQ(second.waveform().geometry().size(), placed.size());
    EXPECT_EQ(second.waveform().geometry().topLeft(), placed.topLeft());
  }
}

}  // namespace
}  // namespace vorpane::testing
