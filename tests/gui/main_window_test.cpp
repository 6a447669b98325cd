// The main window's ending, the panels' closing and the unit list, on Qt's offscreen platform
// with a fake library: nothing that records is cut without a question, and a closed panel
// stays closed.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fake_pelmor_library.h"
#include "qt_test_support.h"
#include "scratch_dir.h"
#include "vorpane_dlg.h"

namespace vorpane::testing {
namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

long lineCount(const std::string& path) {
  const std::string text = fileText(path);
  return std::count(text.begin(), text.end(), '\n');
}

void pressEscape(QWidget* window) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(window, &press);
}

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    dir_ = scratch_.path();
    QSettings("vorpane", "vorpane").clear();
  }

  template <typename T>
  T* child(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // Starts a recording on the panel of `id` into `<stem>.dat`; returns the path.
  std::string startRecording(VorpaneDlg& dlg, int id, const std::string& stem) {
    const std::string path = (dir_ / (stem + ".dat")).string();
    dialogs.saveAnswer = path;
    child<QPushButton>(dlg.panel(id), "startButton")->click();
    EXPECT_TRUE(dlg.panel(id)->form().IsRecording()) << id;
    return path;
  }

  pelmor::testing::ScratchDir scratch_{"vorpane-main"};
  std::filesystem::path dir_;
  FakeLibrary lib;
  PelmorApi api = FakeLibrary::table();
  ScriptedDialogs dialogs;
};

enum class EndBy { CloseBox, QuitButton, Escape };

struct EndCase {
  const char* name;
  EndBy how;
  bool agreed;
};

class ProgramEndTest : public MainWindowTest, public ::testing::WithParamInterface<EndCase> {};

void endProgram(VorpaneDlg& dlg, EndBy how) {
  switch (how) {
    case EndBy::CloseBox:
      dlg.close();
      break;
    case EndBy::QuitButton:
      dlg.findChild<QPushButton*>("quitButton")->click();
      break;
    case EndBy::Escape:
      pressEscape(&dlg);
      break;
  }
}

// Ending while two panels record asks once, naming both. Agreed, both recordings end by their
// Stop action (every pair in a file, the unit stopped) before the library goes; declined,
// nothing at all happens.
TEST_P(ProgramEndTest, WhilePanelsRecordAsksOnceAndStopsThemOrChangesNothing) {
  const EndCase& c = GetParam();
  constexpr int kPairs = 300'000;  // a tail of several slices
  lib.presentIds = {0, 5};
  std::string first;
  std::string second;
  {
    VorpaneDlg dlg(api, dialogs);
    dlg.show();
    dlg.OnTimer();
    first = startRecording(dlg, 0, "first");
    second = startRecording(dlg, 5, "second");
    lib.addPairs(kPairs);
    lib.calls.clear();
    dialogs.questionAnswer = c.agreed;

    endProgram(dlg, c.how);

    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].owner, &dlg);
    EXPECT_NE(dialogs.asked[0].text.find("ID = 0  Panel"), std::string::npos);
    EXPECT_NE(dialogs.asked[0].text.find("ID = 5  Panel"), std::string::npos);
    if (!c.agreed) {
      EXPECT_TRUE(dlg.isVisible());
      EXPECT_TRUE(dlg.panel(0)->form().IsRecording());
      EXPECT_TRUE(dlg.panel(5)->form().IsRecording());
      EXPECT_TRUE(lib.callsTo("Ad_Stop").empty());
      EXPECT_TRUE(lib.callsTo("Unload").empty());
      // The recordings go on: the drain still takes what comes.
      ASSERT_TRUE(waitUntil([&] { return lib.ready.empty(); }));
      dialogs.questionAnswer = true;
      dlg.close();
      return;
    }
    EXPECT_FALSE(dlg.isVisible());
    const auto& calls = lib.calls;
    const auto stop0 = std::find(calls.begin(), calls.end(), "Ad_Stop(0)");
    const auto stop5 = std::find(calls.begin(), calls.end(), "Ad_Stop(5)");
    ASSERT_NE(stop0, calls.end());
    ASSERT_NE(stop5, calls.end());
    if (c.how != EndBy::QuitButton) {
      const auto unload = std::find(calls.begin(), calls.end(), "Unload()");
      ASSERT_NE(unload, calls.end());
      EXPECT_LT(stop0, unload);
      EXPECT_LT(stop5, unload);
    }
    // The files are closed now, not when the window object goes.
    EXPECT_EQ(lineCount(first) + lineCount(second), kPairs);
  }
  EXPECT_EQ(lineCount(first) + lineCount(second), kPairs);
  const std::string text = fileText(first) + fileText(second);
  EXPECT_EQ(text.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Ways, ProgramEndTest,
                         ::testing::Values(EndCase{"CloseBoxAgreed", EndBy::CloseBox, true},
                                           EndCase{"CloseBoxDeclined", EndBy::CloseBox, false},
                                           EndCase{"QuitAgreed", EndBy::QuitButton, true},
                                           EndCase{"QuitDeclined", EndBy::QuitButton, false},
                                           EndCase{"EscapeAgreed", EndBy::Escape, true},
                                           EndCase{"EscapeDeclined", EndBy::Escape, false}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(MainWindowTest, NothingRecordingEndsWithoutAQuestionEveryWay) {
  for (const EndBy how : {EndBy::CloseBox, EndBy::QuitButton, EndBy::Escape}) {
    lib.presentIds = {0};
    lib.calls.clear();
    VorpaneDlg dlg(api, dialogs);
    dlg.show();
    dlg.OnTimer();
    endProgram(dlg, how);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(lib.callsTo("Unload").size(), how == EndBy::QuitButton ? 0u : 1u);
  }
  EXPECT_TRUE(dialogs.asked.empty());
}

// A panel's close box and its Escape: a recording panel asks first; a closed panel stays
// closed while its unit stays, opens again when the unit comes back or from the list.
TEST_F(MainWindowTest, ClosedPanelStaysClosedUntilItsUnitComesBackOrTheListOpensIt) {
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "close box");
    lib.presentIds = {3};
    lib.calls.clear();
    dialogs.asked.clear();
    VorpaneDlg dlg(api, dialogs);
    dlg.show();
    dlg.OnTimer();
    DevFormWindow* panel = dlg.panel(3);
    ASSERT_TRUE(panel->isVisible());

    const std::string path = startRecording(dlg, 3, escape ? "esc" : "box");
    lib.addPairs(1000);
    dialogs.questionAnswer = false;
    escape ? pressEscape(panel) : (void)panel->close();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].owner, panel);
    EXPECT_NE(dialogs.asked[0].text.find("ID = 3  Panel"), std::string::npos);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->form().IsRecording());
    EXPECT_TRUE(lib.callsTo("Ad_Stop").empty());

    dialogs.questionAnswer = true;
    escape ? pressEscape(panel) : (void)panel->close();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(lib.callsTo("Ad_Stop").size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return !panel->form().IsRecording(); }));
    EXPECT_EQ(lineCount(path), 1000);

    for (int tick = 0; tick < 3; ++tick) dlg.OnTimer();
    EXPECT_FALSE(panel->isVisible()) << "a closed panel came back by itself";
    EXPECT_EQ(dlg.unitLines(), QStringList{"ID = 3  待機中  (閉じています)"});

    // Reopened from the list: a double click (activation) on its line.
    QListWidget* list = child<QListWidget>(&dlg, "unitList");
    ASSERT_EQ(list->count(), 1);
    emit list->itemActivated(list->item(0));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(dlg.unitLines(), QStringList{"ID = 3  待機中"});

    // Closed again (nothing records: no question), then its unit goes and comes back.
    const auto asked = dialogs.asked.size();
    panel->close();
    EXPECT_EQ(dialogs.asked.size(), asked);
    EXPECT_FALSE(panel->isVisible());
    lib.presentIds = {9};
    dlg.OnTimer();
    EXPECT_EQ(dlg.unitLines(), (QStringList{"ID = 3  取り外されました", "ID = 9  待機中"}));
    lib.presentIds = {3};
    dlg.OnTimer();
    EXPECT_TRUE(panel->isVisible());
  }
}

TEST_F(MainWindowTest, UnitListShowsEachUnitsStateAndTheButtonBringsItsPanel) {
  lib.presentIds = {0, 3};
  VorpaneDlg dlg(api, dialogs);
  dlg.show();
  dlg.OnTimer();
  EXPECT_EQ(dlg.unitLines(), (QStringList{"ID = 0  待機中", "ID = 3  待機中"}));

  startRecording(dlg, 0, "list");
  lib.addPairs(12'345);
  ASSERT_TRUE(waitUntil([&] { return dlg.panel(0)->form().totalLength() == 12'345; }));
  dlg.OnTimer();
  EXPECT_EQ(dlg.unitLines(), (QStringList{"ID = 0  記録中  12,345 行", "ID = 3  待機中"}));

  // An idle unit pulled out leaves its line, and it is back when the unit is.
  lib.presentIds = {0};
  ASSERT_TRUE(waitUntil([&] { return !dlg.panel(3)->isVisible(); }));
  dlg.OnTimer();
  dlg.OnTimer();
  EXPECT_EQ(dlg.unitLines(),
            (QStringList{"ID = 0  記録中  12,345 行", "ID = 3  取り外されました"}));
  EXPECT_TRUE(dialogs.shown.empty());
  child<QPushButton>(dlg.panel(0), "stopButton")->click();
  ASSERT_TRUE(waitUntil([&] { return !dlg.panel(0)->form().IsRecording(); }));

  // The button shows the selected line's panel, and so does Return on the current line
  // (which is not the dialog's default button: the program goes on); Ctrl+C copies the
  // selected lines.
  dlg.panel(0)->close();
  QListWidget* list = child<QListWidget>(&dlg, "unitList");
  list->setCurrentRow(0);
  child<QPushButton>(&dlg, "showPanelButton")->click();
  EXPECT_TRUE(dlg.panel(0)->isVisible());
  dlg.panel(0)->close();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(list, &enter);
  EXPECT_TRUE(dlg.panel(0)->isVisible());
  EXPECT_TRUE(dlg.isVisible());
  list->selectAll();
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
  QApplication::sendEvent(list, &copy);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "ID = 0  待機中\nID = 3  取り外されました");
  dlg.close();
}

PELMOR_UnitIdentity fakeIdentity(const char* location, const char* serial, bool duplicate) {
  PELMOR_UnitIdentity identity{};
  std::snprintf(identity.location, sizeof identity.location, "%s", location);
  std::snprintf(identity.serial, sizeof identity.serial, "%s", serial);
  identity.duplicate_id = duplicate ? 1 : 0;
  return identity;
}

// Each line tells where its unit is plugged in, its serial number where it has one, and a mark
// while another unit reports the same ID; a unit pulled out keeps the place it went from. A
// library without the identity extension leaves the lines as the IDs and states alone.
TEST_F(MainWindowTest, UnitListTellsWhereEachUnitIsPluggedIn) {
  lib.presentIds = {0, 3};
  lib.identities[0] = fakeIdentity("usb 1-2.4", "A0042", false);
  lib.identities[3] = fakeIdentity("sim:bench/unit-1", "", false);
  {
    VorpaneDlg dlg(api, dialogs);
    dlg.show();
    dlg.OnTimer();
    EXPECT_EQ(dlg.unitLines(), (QStringList{"ID = 0  待機中  usb 1-2.4  製造番号 A0042",
                                            "ID = 3  待機中  sim:bench/unit-1"}));

    // A second unit with ID 3 comes: the mark shows at the next refresh.
    lib.identities[3].duplicate_id = 1;
    dlg.OnTimer();
    EXPECT_EQ(dlg.unitLines()[1], "ID = 3  待機中  sim:bench/unit-1  (ID重複)");

    lib.presentIds = {0};
    lib.identities.erase(3);
    ASSERT_TRUE(waitUntil([&] { return !dlg.panel(3)->isVisible(); }));
    dlg.OnTimer();
    dlg.OnTimer();
    EXPECT_EQ(dlg.unitLines()[1], "ID = 3  取り外されました  sim:bench/unit-1  (ID重複)");

    // Another unit under the ID: its own place.
    lib.presentIds = {0, 3};
    lib.identities[3] = fakeIdentity("usb 2-1", "", false);
    dlg.OnTimer();
    EXPECT_EQ(dlg.unitLines()[1], "ID = 3  待機中  usb 2-1");
    // A line too long for the list is whole in its tooltip.
    const QListWidgetItem* item = child<QListWidget>(&dlg, "unitList")->item(1);
    EXPECT_TRUE(item->toolTip().startsWith("ID = 3  待機中  usb 2-1\n"))
        << item->toolTip().toStdString();
    dlg.close();
  }

  api.Unit_Identity = nullptr;
  VorpaneDlg older(api, dialogs);
  older.show();
  older.OnTimer();
  EXPECT_EQ(older.unitLines(), (QStringList{"ID = 0  待機中", "ID = 3  待機中"}));
  older.close();
}

// The main window's list is added below the form's button, which keeps its place and size.
TEST_F(MainWindowTest, ListIsAddedWithoutMovingTheQuitButton) {
  VorpaneDlg dlg(api, dialogs);
  EXPECT_EQ(child<QPushButton>(&dlg, "quitButton")->geometry(), QRect(82, 38, 112, 38));
  EXPECT_GE(child<QListWidget>(&dlg, "unitList")->geometry().top(), 38 + 38);
  EXPECT_LE(child<QPushButton>(&dlg, "showPanelButton")->geometry().bottom(), dlg.height());
}

struct RoomCase {
  const char* name;
  QSize room;
  bool barDown;    // a vertical scroll bar: the form is taller than the room
  bool barAcross;  // a horizontal one
};

class PanelFitTest : public MainWindowTest, public ::testing::WithParamInterface<RoomCase> {};

// The panel's size for a screen: the whole form where it fits, else the room with the bars
// needed to reach every control.
TEST_P(PanelFitTest, PanelFitsTheRoomAndScrollsToEveryControl) {
  const RoomCase& c = GetParam();
  DevFormWindow panel(api, dialogs);
  const QSize form = panel.findChild<QWidget*>("panelForm")->size();
  const QSize frame(8, 32);
  const QSize fitted = panel.sizeFor(QRect(QPoint(0, 0), c.room), frame);
  EXPECT_LE(fitted.width(), c.room.width() - frame.width());
  EXPECT_LE(fitted.height(), c.room.height() - frame.height());
  auto* scroll = panel.findChild<QScrollArea*>("panelScrollArea");
  ASSERT_NE(scroll, nullptr);
  panel.show();  // fitted to the offscreen screen, where the whole form fits
  EXPECT_EQ(panel.size(), form);
  panel.setFixedSize(fitted);
  QApplication::processEvents();
  EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), c.barDown);
  EXPECT_EQ(scroll->horizontalScrollBar()->isVisible(), c.barAcross);
  if (!c.barDown && !c.barAcross) {
    EXPECT_EQ(fitted, form);
  }
  // Every control can be scrolled into view, the waveform button below the form included.
  QWidget* controls = panel.findChild<QWidget*>("panelForm");
  ASSERT_EQ(panel.findChild<QWidget*>("waveformButton")->parentWidget(), controls);
  for (QWidget* control : controls->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (control->inherits("QGroupBox")) continue;  // frames around controls, wider than some rooms
    const QRect at = control->geometry();
    scroll->ensureVisible(at.center().x(), at.center().y(), at.width() / 2 + 1,
                          at.height() / 2 + 1);
    const QRect shown(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
        << control->objectName().toStdString() << " at " << shown.x() << "," << shown.y();
  }
}

INSTANTIATE_TEST_SUITE_P(Rooms, PanelFitTest,
                         ::testing::Values(RoomCase{"Roomy", QSize(1600, 1200), false, false},
                                           RoomCase{"Low", QSize(800, 500), true, false},
                                           RoomCase{"Narrow", QSize(340, 1200), false, true},
                                           RoomCase{"Small", QSize(340, 400), true, true}),
                         [](const ::testing::TestParamInfo<RoomCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(MainWindowTest, PanelsComeBackWhereTheyWereInTheLastRun) {
  lib.presentIds = {0, 5};
  QPoint moved;
  {
    VorpaneDlg dlg(api, dialogs);
    dlg.show();
    dlg.OnTimer();
    moved = dlg.panel(5)->pos() + QPoint(30, -10);  // still wholly on the screen
    dlg.panel(5)->move(moved);
    dlg.close();
  }
  VorpaneDlg dlg(api, dialogs);
  dlg.show();
  dlg.OnTimer();
  EXPECT_EQ(dlg.panel(5)->pos(), moved);
  EXPECT_NE(dlg.panel(0)->pos(), moved);
  dlg.close();
}

// On a screen too low for a cascade's steps down the panels still step across: no two of
// them open at the same place.
TEST_F(MainWindowTest, CascadeOnALowScreenStillSeparatesThePanels) {
  VorpaneDlg dlg(api, dialogs);
  const QRect room = dlg.screen()->availableGeometry();
  const QSize tall(300, room.height() - 10);
  std::vector<QPoint> places;
  for (int order = 0; order < 4; ++order) {
    const QPoint at = dlg.cascadePosition(order, tall);
    EXPECT_TRUE(room.contains(QRect(at, tall))) << order;
    EXPECT_EQ(std::count(places.begin(), places.end(), at), 0) << order;
    places.push_back(at);
  }
}

}  // namespace
}  // namespace vorpane::testing
