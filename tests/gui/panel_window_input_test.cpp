// The panel's real window on Qt's offscreen platform, typed into key by key: no box while
// typing, the refused field marked with what it allows, the Actual a dash, every key kept.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "dev_form_window.h"
#include "fake_pelmor_library.h"
#include "qt_test_support.h"

namespace vorpane::testing {
namespace {

class PanelWindowInputTest : public ::testing::Test {
 protected:
  PanelWindowInputTest() {
    window.form().OpenForDevice(3);
    window.show();
  }

  template <typename T>
  T* child(const char* name) {
    T* found = window.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // Key presses as the window system delivers them to the focused edit.
  static void press(QWidget* target, int key, const QString& text = {},
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &up);
  }
  static void type(QLineEdit* edit, const QString& text) {
    for (QChar ch : text) press(edit, ch.toUpper().unicode(), QString(ch));
  }
  static void clearByKeys(QLineEdit* edit) {
    edit->setFocus();
    press(edit, Qt::Key_A, {}, Qt::ControlModifier);
    press(edit, Qt::Key_Backspace);
  }

  FakeLibrary lib;
  PelmorApi api = FakeLibrary::table();
  ScriptedDialogs dialogs;
  DevFormWindow window{api, dialogs};
};

TEST_F(PanelWindowInputTest, TypingMarksTheRefusedFieldWithoutABoxAndKeepsEveryKey) {
  const struct {
    const char* edit;
    const char* actual;  // nullptr: the field has no Actual
    const char* typed;
    const char* hint;  // empty: accepted
    const char* shown;
  } cases[] = {
      {"clockOutRequest", "clockOutActual", "abc", "Clock Output Request: 1,000 … 500,000,000 ns",
       "—"},
      {"clockOutRequest", "clockOutActual", "", "Clock Output Request: 1,000 … 500,000,000 ns",
       "—"},
      {"clockOutRequest", "clockOutActual", "2000", "", "2,000"},
      {"sampleClockRequest", "sampleClockActual", "1234567890",
       "Sample Clock Request (Ch1 + Ch2): 100,000 … 1,000,000,000 ns", "—"},
      {"sampleClockRequest", "sampleClockActual", "200000", "", "200,000"},
      {"preTrigger", nullptr, "12x", "Pre Trigger Len.: 0 … 1,048,576", nullptr},
      {"preTrigger", nullptr, "10", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.edit) + " '" + c.typed + "'");
    auto* edit = child<QLineEdit>(c.edit);
    clearByKeys(edit);
    type(edit, c.typed);
    EXPECT_EQ(edit->text().toStdString(), c.typed);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(edit->toolTip().toStdString(), c.hint);
    EXPECT_EQ(edit->styleSheet().isEmpty(), *c.hint == '\0');
    if (c.actual) {
      EXPECT_EQ(child<QLabel>(c.actual)->text().toStdString(), c.shown);
    }
  }
}

TEST_F(PanelWindowInputTest, ChannelsChangeTheSampleClocksRangeAndClockOutPromptsOnce) {
  auto* request = child<QLineEdit>("sampleClockRequest");
  clearByKeys(request);
  type(request, "50000");
  EXPECT_EQ(child<QLabel>("sampleClockActual")->text().toStdString(), "—");
  child<QCheckBox>("useCh2")->click();
  EXPECT_EQ(child<QLabel>("sampleClockActual")->text().toStdString(), "50,000");
  EXPECT_TRUE(request->toolTip().isEmpty());

  auto* clockOut = child<QLineEdit>("clockOutRequest");
  clearByKeys(clockOut);
  type(clockOut, "x");
  EXPECT_TRUE(dialogs.shown.empty());
  child<QPushButton>("clockOutButton")->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].owner, &window);
  EXPECT_EQ(dialogs.shown[0].text,
            "整数を入力してください。\nClock Output Request: 1,000 … 500,000,000 ns\nID = 3");
  EXPECT_EQ(clockOut->text().toStdString(), "x");
  EXPECT_TRUE(lib.callsTo("ExtTimer_Set").empty());
}

}  // namespace
}  // namespace vorpane::testing
