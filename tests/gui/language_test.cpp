// The windows and messages in each language, with the catalogue built into the windows'
// library: what a person reads in Japanese stays exactly as it was, and in English every text
// of the windows and of the panel logic is English.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "about_dlg.h"
#include "app_language.h"
#include "dev_form_window.h"
#include "etc_func.h"
#include "fake_pelmor_library.h"
#include "qt_test_support.h"
#include "scratch_dir.h"
#include "vorpane_dlg.h"
#include "waveform_window.h"

namespace vorpane::testing {
namespace {

struct Texts {
  const char* name;
  Language language;
  const char* mainTitle;
  const char* quitButton;
  const char* aboutAction;
  const char* aboutTitle;
  const char* hysteresisLabel;
  const char* waveformButton;
  const char* waveformTitle;
  const char* realRangePrompt;
  const char* returnCaption;
  const char* usbError;
  const char* unitRemoved;
  const char* savedLines;  // with %1 for the count
};

void PrintTo(const Texts& texts, std::ostream* out) {
  *out << texts.name;
}

const Texts kJapanese{"Japanese",
                      Language::Japanese,
                      "PELMOR-Q8サンプルプログラム",
                      "終了",
                      "Vorpane のﾊﾞｰｼﾞｮﾝ情報(&A)...",
                      "Vorpaneのﾊﾞｰｼﾞｮﾝ情報",
                      "Hysterisys",
                      "波形",
                      "ID = 4  波形",
                      "-2.5 から 2.5 までの数字を入力してください。",
                      "リターンエラー",
                      "USB通信エラー",
                      "デバイスが取り外されたため、記録を終了しました。",
                      "%1 行を保存しました。"};

const Texts kEnglish{"English",
                     Language::English,
                     "PELMOR-Q8 Sample Program",
                     "Exit",
                     "&About Vorpane...",
                     "About Vorpane",
                     "Hysteresis",
                     "Waveform",
                     "ID = 4  Waveform",
                     "Please enter a number from -2.5 to 2.5.",
                     "Return Error",
                     "USB communication error",
                     "The recording ended because the device was removed.",
                     "Lines saved: %1."};

class LanguageTest : public ::testing::TestWithParam<Texts> {
 protected:
  void SetUp() override {
    QStandardPaths::setTestModeEnabled(true);
    ASSERT_TRUE(installLanguage(*QCoreApplication::instance(), texts().language));
  }
  void TearDown() override { installLanguage(*QCoreApplication::instance(), Language::Japanese); }
  const Texts& texts() const { return GetParam(); }

  template <typename T>
  T* child(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // Runs `action` with Qt's own dialogs; every message box it opens is read and closed with
  // OK, any other dialog (the save dialog) is cancelled.
  std::vector<std::pair<std::string, std::string>> boxesOf(const std::function<void()>& action) {
    std::vector<std::pair<std::string, std::string>> seen;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen.emplace_back(box->windowTitle().toStdString(), box->text().toStdString());
        box->accept();
      } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        dialog->reject();
      }
    });
    answer.start(5);
    action();
    return seen;
  }

  FakeLibrary lib;
  PelmorApi api = FakeLibrary::table();
  ScriptedDialogs dialogs;
};

TEST_P(LanguageTest, WindowsShowTheLanguagesTexts) {
  lib.presentIds = {4};
  VorpaneDlg dlg(api, dialogs);
  EXPECT_EQ(dlg.windowTitle().toStdString(), texts().mainTitle);
  EXPECT_EQ(child<QPushButton>(&dlg, "quitButton")->text().toStdString(), texts().quitButton);
  EXPECT_EQ(dlg.actions().back()->text().toStdString(), texts().aboutAction);
  AboutDlg about(&dlg);
  EXPECT_EQ(about.windowTitle().toStdString(), texts().aboutTitle);

  dlg.OnTimer();
  DevFormWindow* panel = dlg.panel(4);
  ASSERT_TRUE(panel->isVisible());
  // The caption and the names of the settings are the same in both languages.
  EXPECT_EQ(panel->windowTitle().toStdString(), "ID = 4  Panel");
  EXPECT_EQ(child<QLabel>(panel, "text13")->text().toStdString(), "Trigger Level");
  EXPECT_EQ(child<QComboBox>(panel, "triggerType")->currentText().toStdString(), "Soft");
  EXPECT_EQ(child<QLabel>(panel, "text15")->text().toStdString(), texts().hysteresisLabel);
  auto* waveform = child<QPushButton>(panel, "waveformButton");
  EXPECT_EQ(waveform->text().toStdString(), texts().waveformButton);
  waveform->click();
  EXPECT_EQ(panel->waveform().windowTitle().toStdString(), texts().waveformTitle);
  panel->waveform().close();
}

TEST_P(LanguageTest, EveryTextFitsItsControl) {
  lib.presentIds = {4};
  VorpaneDlg dlg(api, dialogs);
  dlg.OnTimer();
  AboutDlg about(&dlg);
  for (QWidget* window : {static_cast<QWidget*>(&dlg), static_cast<QWidget*>(dlg.panel(4)),
                          static_cast<QWidget*>(&about)}) {
    for (QWidget* control : window->findChildren<QWidget*>()) {
      if (control->window() != window) continue;
      const auto* label = qobject_cast<QLabel*>(control);
      const bool fixedText = (label != nullptr && label->pixmap().isNull() &&
                              label->frameShape() == QFrame::NoFrame) ||
                             qobject_cast<QAbstractButton*>(control) != nullptr;
      if (!fixedText) continue;
      const auto* button = qobject_cast<QPushButton*>(control);
      const int needed = button != nullptr
                             ? button->fontMetrics().horizontalAdvance(button->text()) + 16
                             : control->sizeHint().width();
      EXPECT_GE(control->width(), needed)
          << window->objectName().toStdString() << "/" << control->objectName().toStdString();
    }
  }
}

TEST_P(LanguageTest, MessagesOfThePanelAreShownInTheLanguage) {
  QtDialogService realDialogs;
  DevFormWindow panel(api, realDialogs);
  panel.form().OpenForDevice(4);
  panel.show();

  // A refused real number: the range is filled into the translated template. Start needs the
  // level only for a signal trigger.
  child<QComboBox>(&panel, "triggerType")->setCurrentIndex(6);
  child<QLineEdit>(&panel, "triggerLevel")->setText("3");
  auto boxes = boxesOf([&] { child<QPushButton>(&panel, "startButton")->click(); });
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.front().second.substr(0, std::string(texts().realRangePrompt).size()),
            texts().realRangePrompt)
      << boxes.front().second;
  child<QLineEdit>(&panel, "triggerLevel")->setText("0");

  // A result code's text under its caption, the panel's unit named below it.
  lib.results["Ad_Single"] = 9;
  boxes = boxesOf([&] { child<QPushButton>(&panel, "convertButton")->click(); });
  ASSERT_FALSE(boxes.empty());
  for (const auto& [caption, text] : boxes) {
    EXPECT_EQ(caption, texts().returnCaption);
    EXPECT_EQ(text, std::string(texts().usbError) + "\nID = 4");
  }
}

TEST_P(LanguageTest, AMessageBuiltOfLinesHasEachLineTranslatedAndTheFileNameAsItIs) {
  const pelmor::testing::ScratchDir scratch("vorpane-language");
  const std::string dir = scratch.str();
  dialogs.saveAnswer = dir + "/記録.dat";
  {
    DevFormWindow panel(api, dialogs);
    panel.form().OpenForDevice(4);
    child<QPushButton>(&panel, "startButton")->click();
    ASSERT_TRUE(panel.form().recording());
    lib.addPairs(1234);
    panel.form().OnTimer(kDrainTimer);
    lib.state = 6;
    lib.chkResult = 6;
    lib.results["Ad_Stop"] = 6;
    panel.form().OnTimer(kDrainTimer);
    ASSERT_FALSE(panel.form().recording());
    ASSERT_FALSE(dialogs.shown.empty());
    const QString shown = panelText(dialogs.shown.back().text);
    const QString expected = QString::fromUtf8(texts().unitRemoved) + "\n" +
                             QString::fromStdString(*dialogs.saveAnswer) + "\n" +
                             QString::fromUtf8(texts().savedLines).arg("1,234") + "\nID = 4";
    EXPECT_EQ(shown.toStdString(), expected.toStdString());
  }
}

TEST_P(LanguageTest, EveryResultTextHasOneTranslation) {
  const std::int16_t codes[] = {0, 2, 6, 8, 9, 11, 13, 14, 15, -1};
  std::set<std::string> shown;
  for (const std::int16_t code : codes) {
    const std::string text = panelText(EtcFunc::ResultText(code)).toStdString();
    // Japanese stays exactly the source text; English has no Japanese left in it.
    if (texts().language == Language::Japanese) {
      EXPECT_EQ(text, EtcFunc::ResultText(code)) << code;
    } else {
      EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c > 0; }))
          << code << ": " << text;
    }
    shown.insert(text);
  }
  EXPECT_EQ(shown.size(), std::size(codes)) << "two codes share a text";
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageTest, ::testing::Values(kJapanese, kEnglish),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorpane::testing
