// The real windows on Qt's offscreen platform, with a fake library behind them: discovery,
// the panel's form and defaults, hiding and reopening, and the two ways the program ends.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "about_dlg.h"
#include "fake_pelmor_library.h"
#include "qt_test_support.h"
#include "scratch_dir.h"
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

TEST_F(WindowsTest, EveryTextFitsItsControlAtTheShippedFont) {
  VorpaneDlg dlg(api, dialogs);
  AboutDlg about(&dlg);
  for (QWidget* window : {static_cast<QWidget*>(&dlg), static_cast<QWidget*>(dlg.panel(0)),
                          static_cast<QWidget*>(&about)}) {
    for (QWidget* control : window->findChildren<QWidget*>()) {
      // Windows of their own (the waveform window) are laid out when they are shown.
      if (control->window() != window) continue;
      const auto* label = qobject_cast<QLabel*>(control);
      const bool fixedText = (label != nullptr && label->pixmap().isNull() &&
                              label->frameShape() == QFrame::NoFrame) ||
                             qobject_cast<QAbstractButton*>(control) != nullptr ||
                             qobject_cast<QComboBox*>(control) != nullptr;
      if (!fixedText) continue;
      // A push button's size hint asks for a minimum width beyond its text.
      const auto* button = qobject_cast<QPushButton*>(control);
      const int needed = button != nullptr
                             ? button->fontMetrics().horizontalAdvance(button->text()) + 16
                             : control->sizeHint().width();
      EXPECT_GE(control->width(), needed)
          << window->objectName().toStdString() << "/" << control->objectName().toStdString();
    }
  }
}

TEST_F(WindowsTest, WheelOverAListChangesNothing) {
  lib.presentIds = {0};
  VorpaneDlg dlg(api, dialogs);
  dlg.OnTimer();
  DevFormWindow* panel = dlg.panel(0);
  for (const char* name : {"d0Mode", "d1Mode", "triggerType", "triggerChannel"}) {
    SCOPED_TRACE(name);
    auto* list = child<QComboBox>(panel, name);
    list->setEnabled(true);
    const int before = list->currentIndex();
    lib.calls.clear();
    for (int notch : {-120, -120, 120}) {
      QWheelEvent wheel(QPointF(5, 5), list->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, notch),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(list, &wheel);
    }
    EXPECT_EQ(list->currentIndex(), before);
    EXPECT_TRUE(lib.callsTo("DIO").empty());
  }
}

TEST_F(WindowsTest, PanelsOpenCascadedAndComeBackWhereTheyWere) {
  lib.presentIds = {0, 5};
  VorpaneDlg dlg(api, dialogs);
  dlg.show();
  dlg.OnTimer();
  DevFormWindow* first = dlg.panel(0);
  DevFormWindow* second = dlg.panel(5);
  ASSERT_TRUE(first->isVisible() && second->isVisible());
  EXPECT_NE(first->pos(), second->pos());

  const QPoint moved = second->pos() + QPoint(40, 25);
  second->move(moved);
  lib.presentIds = {0};  // unit 5 gone: its panel hides
  ASSERT_TRUE(waitUntil([&] { return !second->isVisible(); }));
  dlg.OnTimer();
  lib.presentIds = {0, 5};
  dlg.OnTimer();
  ASSERT_TRUE(second->isVisible());
  EXPECT_EQ(second->pos(), moved);
  dlg.close();
}

// The real dialogs: a panel's message is modal to that panel only, and closing the main window
// while it is open closes it first and only then lets the panels go.
TEST_F(WindowsTest, PanelMessageIsModalToItsPanelAndClosingTheMainWindowWaitsForIt) {
  lib.presentIds = {0, 5};
  QtDialogService realDialogs;
  VorpaneDlg dlg(api, realDialogs);
  dlg.show();
  dlg.OnTimer();
  DevFormWindow* panel = dlg.panel(0);
  lib.results["Ad_Single"] = 9;

  QMessageBox* seen = nullptr;
  Qt::WindowModality modality = Qt::NonModal;
  QWidget* owner = nullptr;
  bool closedWhileOpen = false;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeModalWidget() != nullptr; }));
    seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(seen, nullptr);
    modality = seen->windowModality();
    owner = seen->parentWidget();
    EXPECT_EQ(seen->windowTitle().toStdString(), "リターンエラー");
    EXPECT_EQ(seen->text().toStdString(), "USB通信エラー\nID = 0");
    closedWhileOpen = dlg.close();  // the close box while the message waits
  });
  child<QPushButton>(panel, "convertButton")->click();
  EXPECT_EQ(modality, Qt::WindowModal);
  EXPECT_EQ(owner, panel);
  EXPECT_FALSE(closedWhileOpen);
  // The message was closed for the ending; the second conversion's message was not shown.
  ASSERT_TRUE(waitUntil([&] { return dlg.panel(0) == nullptr; }));
  EXPECT_EQ(realDialogs.openCount(), 0);
  EXPECT_EQ(lib.callsTo("Unload").size(), 1u);
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

// The program ended by the close box or by "終了" while a stop's large tail is still being
// written: the panel goes with the main window object and its file keeps every drained line.
TEST_F(WindowsTest, ProgramEndedWhileAStopsTailIsWrittenKeepsEveryLine) {
  constexpr int kTailPairs = 300'000;  // more than one turn of the loop writes
  const pelmor::testing::ScratchDir scratch("vorpane-tail");
  const std::filesystem::path& dir = scratch.path();
  for (const bool quitButton : {false, true}) {
    SCOPED_TRACE(quitButton ? "終了" : "close box");
    const std::string path = (dir / (quitButton ? "quit.dat" : "close.dat")).string();
    lib.presentIds = {0};
    lib.ready.clear();
    dialogs.saveAnswer = path;
    dialogs.asked.clear();
    dialogs.questionAnswer = true;  // the tail counts as recording: the end asks first
    {
      VorpaneDlg dlg(api, dialogs);
      dlg.OnTimer();
      dlg.show();
      DevFormWindow* panel = dlg.panel(0);
      child<QPushButton>(panel, "startButton")->click();
      ASSERT_TRUE(panel->form().recording());
      lib.addPairs(kTailPairs);
      child<QPushButton>(panel, "stopButton")->click();
      ASSERT_TRUE(panel->form().recording()) << "the tail was written in one pass";
      EXPECT_FALSE(child<QPushButton>(panel, "startButton")->isEnabled());
      EXPECT_FALSE(child<QPushButton>(panel, "stopButton")->isEnabled());
      if (quitButton) {
        child<QPushButton>(&dlg, "quitButton")->click();
      } else {
        dlg.close();
      }
    }
    EXPECT_EQ(dialogs.asked.size(), 1u);
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kTailPairs);
    EXPECT_TRUE(text.rfind("0,2048\n1,2049\n", 0) == 0);
    EXPECT_EQ(text.back(), '\n');
  }
}

}  // namespace
}  // namespace vorpane::testing
