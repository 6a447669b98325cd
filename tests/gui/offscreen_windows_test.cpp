// The real windows on Qt's offscreen platform, with a fake library behind them: discovery,
// the panel's form and defaults, hiding and reopening, and the two ways the program ends.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "about_dlg.h"
#include "fake_pelmor_library.h"
#include "qt_test_support.h"
#include "vorpane_dlg.h"

namespace vorpane::testing {
namespace {

class WindowsTest : public ::testing::Test {
 protected:
  template <typename T>
  T* child(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  FakeLibrary lib;
  PelmorApi api = FakeLibrary::table();
  ScriptedDialogs dialogs;
};

TEST_F(WindowsTest, MainWindowLoadsTheLibraryAndCreatesHiddenPanels) {
  VorpaneDlg dlg(api, dialogs);
  EXPECT_EQ(dlg.windowTitle().toStdString(), "PELMOR-Q8サンプルプログラム");
  EXPECT_EQ(child<QPushButton>(&dlg, "quitButton")->text().toStdString(), "終了");
  EXPECT_EQ(dlg.font().family().toStdString(), "IPAPGothic");
  const QList<QAction*> actions = dlg.actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_TRUE(actions[0]->isSeparator());
  EXPECT_EQ(actions[1]->text().toStdString(), "Vorpane のﾊﾞｰｼﾞｮﾝ情報(&A)...");
  EXPECT_EQ(lib.calls, std::vector<std::string>{"Load()"});
  for (int i = 0; i < kDeviceCount; ++i) {
    ASSERT_NE(dlg.panel(i), nullptr);
    EXPECT_FALSE(dlg.panel(i)->isVisible());
    EXPECT_EQ(dlg.panel(i)->parent(), nullptr);  // a top-level window of its own
  }
  AboutDlg about(&dlg);
  EXPECT_EQ(about.windowTitle().toStdString(), "Vorpaneのﾊﾞｰｼﾞｮﾝ情報");
  EXPECT_EQ(child<QLabel>(&about, "versionText")->text().toStdString(), "Vorpane Version 1.0");
}

TEST_F(WindowsTest, UnitGetsItsPanelWithCaptionAndDefaults) {
  lib.presentIds = {5};
  VorpaneDlg dlg(api, dialogs);
  lib.calls.clear();
  dlg.OnTimer();
  EXPECT_EQ(lib.callsTo("Chk").size(), 16u);  // every ID whose panel is not open
  DevFormWindow* panel = dlg.panel(5);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(dlg.panelOpen(5));
  EXPECT_EQ(panel->windowTitle().toStdString(), "ID = 5  Panel");
  for (int i = 0; i < kDeviceCount; ++i) EXPECT_EQ(dlg.panel(i)->isVisible(), i == 5) << i;

  EXPECT_EQ(child<QLineEdit>(panel, "clockOutRequest")->text(), "1000");
  EXPECT_EQ(child<QLineEdit>(panel, "sampleClockRequest")->text(), "100000");
  EXPECT_EQ(child<QComboBox>(panel, "triggerType")->currentText(), "Soft");
  EXPECT_EQ(child<QComboBox>(panel, "triggerType")->count(), 10);
  EXPECT_EQ(child<QComboBox>(panel, "d1Mode")->currentText(), "INPUT");
  EXPECT_TRUE(child<QRadioButton>(panel, "clockInternal")->isChecked());
  EXPECT_FALSE(child<QPushButton>(panel, "stopButton")->isEnabled());
  EXPECT_TRUE(child<QPushButton>(panel, "startButton")->isEnabled());
  EXPECT_EQ(child<QLabel>(panel, "status")->text(), "");
  EXPECT_EQ(child<QLabel>(panel, "clockOutActual")->text(), "1,000");
  // The font is there, not just asked for: Japanese texts need no fallback.
  EXPECT_EQ(QFontInfo(panel->font()).family().toStdString(), "IPAPGothic");

  // The level timer runs on its own.
  lib.levels = 0x01;
  ASSERT_TRUE(waitUntil([&] { return child<QLabel>(panel, "d0Level")->text() == "High"; }));
  EXPECT_EQ(child<QLabel>(panel, "d1Level")->text(), "Low");
}

TEST_F(WindowsTest, UnpluggedUnitHidesItsPanelAndComesBackWithItsSettings) {
  lib.presentIds = {2};
  VorpaneDlg dlg(api, dialogs);
  dlg.OnTimer();
  DevFormWindow* panel = dlg.panel(2);
  child<QLineEdit>(panel, "preTrigger")->setText("4321");

  lib.presentIds = {9};  // unit 2 gone
  ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
  EXPECT_TRUE(dialogs.shown.empty());
  dlg.OnTimer();
  EXPECT_FALSE(dlg.panelOpen(2));

  lib.presentIds = {2, 9};
  dlg.OnTimer();
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(child<QLineEdit>(panel, "preTrigger")->text(), "4321");
}

TEST_F(WindowsTest, CloseBoxDestroysPanelsAndUnloadsQuitDoesNot) {
  lib.presentIds = {0};
  {
    VorpaneDlg dlg(api, dialogs);
    dlg.OnTimer();
    dlg.show();
    dlg.close();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    for (int i = 0; i < kDeviceCount; ++i) EXPECT_EQ(dlg.panel(i), nullptr);
    EXPECT_EQ(lib.callsTo("Unload").size(), 1u);
    dlg.OnTimer();  // a late tick finds no panel to touch
    dlg.close();    // nor does a second close unload twice
    EXPECT_EQ(lib.callsTo("Unload").size(), 1u);
  }
  lib.calls.clear();
  {
    VorpaneDlg dlg(api, dialogs);
    dlg.OnTimer();
    dlg.show();
    child<QPushButton>(&dlg, "quitButton")->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(dlg.panel(0)->isVisible());  // until the main window object goes
  }
  EXPECT_TRUE(lib.callsTo("Unload").empty());
}

}  // namespace
}  // namespace vorpane::testing
