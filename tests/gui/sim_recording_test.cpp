// The application against a real pelmor-sim on a bus of the test's own, the library linked in:
// a panel opens for the simulated unit, and a recording writes the unit's deterministic pattern.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "json_fields.h"
#include "qt_test_support.h"
#include "recording_description.h"
#include "sidecar.h"
#include "sim_app_test.h"
#include "vorpane_dlg.h"

namespace vorpane::testing {
namespace {

pelmor::files::RecordingDescription sidecarOf(const std::string& datPath) {
  std::ifstream in(pelmor::files::sidecarPath(datPath));
  EXPECT_TRUE(in) << "no description beside " << datPath;
  const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return pelmor::files::parseDescription(pelmor::files::jsonToFields(json));
}

class SimRecordingTest : public SimAppTest {
 protected:
  // Counter patterns: CH1 from 0, CH2 from 2048, one step per sample pair.
  SimRecordingTest()
      : SimAppTest("3:counter,start=0,step=1:counter,start=2048,step=1", "vorpane-sim-test") {}

  template <typename T>
  T* child(QWidget* window, const char* name) {
    // Null when no child has this type and name. Callers use the result at once, so the names must
    // match the panel's.
    return window->findChild<T*>(name);
  }
};

TEST_F(SimRecordingTest, PanelOpensAndARecordingWritesThePattern) {
  ASSERT_TRUE(sim_.ready());
  VorpaneDlg dlg(api_, dialogs_);
  ASSERT_TRUE(waitUntil([&] { return dlg.panelOpen(3); }));
  DevFormWindow* panel = dlg.panel(3);
  EXPECT_EQ(panel->windowTitle().toStdString(), "ID = 3  Panel");
  ASSERT_TRUE(waitUntil([&] { return !child<QLabel>(panel, "d0Level")->text().isEmpty(); }));
  EXPECT_EQ(child<QLabel>(panel, "sampleClockActual")->text(), "100,000");

  child<QPushButton>(panel, "startButton")->click();
  ASSERT_TRUE(panel->form().recording()) << (dialogs_.shown.empty() ? "" : dialogs_.shown[0].text);
  child<QPushButton>(panel, "softTriggerButton")->click();
  ASSERT_TRUE(waitUntil([&] { return panel->form().totalLength() >= 3000; }));
  child<QPushButton>(panel, "stopButton")->click();
  EXPECT_FALSE(panel->form().recording());
  EXPECT_TRUE(dialogs_.shown.empty()) << dialogs_.shown[0].text;

  const std::int32_t total = panel->form().totalLength();
  EXPECT_EQ(child<QLabel>(panel, "status")->text().toStdString(),
            "TotalLen = " + std::to_string(total));
  std::ifstream in(dir_ + "/rec.dat", std::ios::binary);
  std::string line;
  std::int32_t lines = 0;
  int previous = -1;
  while (std::getline(in, line)) {
    int ch1 = -1, ch2 = -1;
    char end = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d%c", &ch1, &ch2, &end), 2) << line;
    ASSERT_EQ(ch2, (ch1 + 2048) % 4096) << "line " << lines;
    if (previous >= 0) {
      ASSERT_EQ(ch1, (previous + 1) % 4096) << "line " << lines;
    }
    previous = ch1;
    ++lines;
  }
  EXPECT_EQ(lines, total);

  // Beside the file, its description: what pelmorctl convert and pelmor.load read with it.
  const pelmor::files::RecordingDescription d = sidecarOf(dir_ + "/rec.dat");
  EXPECT_EQ(d.unitId, 3);
  EXPECT_TRUE(d.ch1 && d.ch2);
  EXPECT_EQ(d.requestedPeriodNs, 100000);
  EXPECT_EQ(d.triggerType, "soft");
  EXPECT_EQ(d.sampleCount, total);
  EXPECT_EQ(d.endCause, "stopped by the client");
  EXPECT_EQ(d.triggerSampleIndex, 0);
  EXPECT_TRUE(d.startMonotonicNs.has_value() && d.timeErrorBoundNs.has_value());
  dlg.close();
}

TEST_F(SimRecordingTest, UnpluggedUnitEndsItsRecordingAndKeepsEveryLine) {
  ASSERT_TRUE(sim_.ready());
  VorpaneDlg dlg(api_, dialogs_);
  ASSERT_TRUE(waitUntil([&] { return dlg.panelOpen(3); }));
  DevFormWindow* panel = dlg.panel(3);
  child<QPushButton>(panel, "startButton")->click();
  ASSERT_TRUE(panel->form().recording());
  child<QPushButton>(panel, "softTriggerButton")->click();
  ASSERT_TRUE(waitUntil([&] { return panel->form().totalLength() >= 1000; }));

  sim_.control("unplug 3");
  ASSERT_TRUE(waitUntil([&] { return !panel->form().recording(); }));
  EXPECT_FALSE(panel->isVisible());
  std::ifstream in(dir_ + "/rec.dat", std::ios::binary);
  std::int32_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, panel->form().totalLength());
  EXPECT_GE(lines, 1000);
  const pelmor::files::RecordingDescription d = sidecarOf(dir_ + "/rec.dat");
  EXPECT_EQ(d.endCause, "unit removed");
  EXPECT_EQ(d.sampleCount, lines);
  dlg.close();
}

}  // namespace
}  // namespace vorpane::testing
