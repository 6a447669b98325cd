// The waveform window against a real pelmor-sim, the library linked in: a square wave recorded
// through the panel with the window open is drawn between its two levels at its period, the
// file is the same as the view's source, and zooming in reads single samples back from it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardPaths>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "dev_form_window.h"
#include "qt_test_support.h"
#include "sim_app_test.h"
#include "vorpane_dlg.h"
#include "waveform_window.h"

namespace vorpane::testing {
namespace {

class WaveformSimTest : public SimAppTest {
 protected:
  // CH1 a 5 Hz square wave of +-1 V: 2,000 pairs a period at the panel's 100 us clock.
  WaveformSimTest() : SimAppTest("3:square,freq=5,amp=1:dc,v=-0.5", "vorpane-waveform-sim") {
    QStandardPaths::setTestModeEnabled(true);
  }
};

TEST_F(WaveformSimTest, RecordedSquareWaveIsDrawnAtItsLevelsAndPeriod) {
  ASSERT_TRUE(sim_.ready());
  VorpaneDlg dlg(api_, dialogs_);
  ASSERT_TRUE(waitUntil([&] { return dlg.panelOpen(3); }));
  DevFormWindow* panel = dlg.panel(3);
  panel->findChild<QPushButton*>("waveformButton")->click();
  WaveformWindow& window = panel->waveform();
  ASSERT_TRUE(window.isVisible());
  EXPECT_EQ(window.windowTitle().toStdString(), "ID = 3  波形");
  WaveformPlot& plot = window.plot();

  panel->findChild<QPushButton*>("startButton")->click();
  ASSERT_TRUE(panel->form().recording());
  panel->findChild<QPushButton*>("softTriggerButton")->click();
  ASSERT_TRUE(waitUntil([&] { return panel->form().totalLength() >= 1000; }));
  EXPECT_TRUE(plot.following());
  EXPECT_EQ(window.recording().pairs(), panel->form().totalLength()) << "fed by every drain";
  ASSERT_TRUE(waitUntil([&] { return panel->form().totalLength() >= 24000; }));
  panel->findChild<QPushButton*>("stopButton")->click();
  ASSERT_FALSE(panel->form().recording());
  ASSERT_TRUE(dialogs_.shown.empty()) << dialogs_.shown[0].text;

  // The view holds what the file holds.
  const std::int64_t total = window.recording().pairs();
  EXPECT_EQ(total, panel->form().totalLength());
  std::ifstream in(dir_ + "/rec.dat", std::ios::binary);
  std::vector<std::int16_t> fileCh1;
  for (std::string line; std::getline(in, line);) fileCh1.push_back(std::stoi(line));
  ASSERT_EQ(static_cast<std::int64_t>(fileCh1.size()), total);
  const auto [low, high] = std::minmax_element(fileCh1.begin(), fileCh1.end());
  EXPECT_EQ(window.recording().pyramid().span(0, 0, total), (CodeSpan{*low, *high}));
  EXPECT_NEAR(codeToVolts(*high), 1.0, 0.01);
  EXPECT_NEAR(codeToVolts(*low), -1.0, 0.01);

  // 20,000 pairs over 1,000 columns: single samples from the file, 100 columns a period.
  window.resize(window.width() + 1000 - plot.plotRect().width(), 420);
  window.layout()->activate();
  ASSERT_EQ(plot.plotRect().width(), 1000);
  plot.showPairs(0, 20000);
  const QImage image = plot.grab().toImage();
  const QColor ch1(240, 208, 32);
  const int highRow = plot.rowOfCode(*high), lowRow = plot.rowOfCode(*low);
  std::string kinds;
  for (int x = plot.plotRect().left(); x <= plot.plotRect().right(); ++x) {
    const bool atHigh = image.pixelColor(x, highRow) == ch1;
    const bool atLow = image.pixelColor(x, lowRow) == ch1;
    kinds += atHigh && atLow ? 'T' : atHigh ? 'H' : atLow ? 'L' : '.';
  }
  EXPECT_EQ(kinds.find('.'), std::string::npos) << kinds;
  std::vector<int> steps;
  for (std::size_t i = 1; i < kinds.size(); ++i) {
    if (kinds[i] != kinds[i - 1] && kinds[i] != 'T') steps.push_back(static_cast<int>(i));
  }
  ASSERT_GE(steps.size(), 18u) << kinds;
  for (std::size_t k = 1; k < steps.size(); ++k) {
    EXPECT_NEAR(steps[k] - steps[k - 1], 50, 1) << kinds;
  }

  // Zoomed to 40 pairs, the readout gives the sample under the cursor as the file has it.
  plot.showPairs(10000, 40);
  const int y = plot.plotRect().center().y();
  QMouseEvent move(QEvent::MouseMove, QPointF(plot.xOfPair(10020.5), y),
                   plot.mapToGlobal(QPointF(plot.xOfPair(10020.5), y)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&plot, &move);
  const QString expected =
      QString("#10020  CH1 %1 V  CH2 ").arg(codeToVolts(fileCh1[10020]), 0, 'f', 4);
  EXPECT_TRUE(plot.readout().contains(expected)) << plot.readout().toStdString();
  dlg.close();
}

}  // namespace
}  // namespace vorpane::testing
