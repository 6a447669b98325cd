#include "app_language.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QStringList>
#include <QTranslator>
#include <cstdio>

#include "field_exchange.h"
#include "translatable.h"

namespace vorpane {
namespace {

constexpr const char* kEnglishCatalogue = ":/i18n/vorpane_en.qm";

QPointer<QTranslator>& installedCatalogue() {
  static QPointer<QTranslator> catalogue;
  return catalogue;
}

std::string translateForLogic(const char* context, const char* text) {
  return QCoreApplication::translate(context, text).toStdString();
}

}  // namespace

bool installLanguage(QCoreApplication& app, Language language) {
  QPointer<QTranslator>& installed = installedCatalogue();
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  setTextTranslator(translateForLogic);
  if (language == Language::Japanese) return true;
  auto* catalogue = new QTranslator(&app);
  if (!catalogue->load(kEnglishCatalogue)) {
    delete catalogue;
    return false;
  }
  QCoreApplication::installTranslator(catalogue);
  installed = catalogue;
  return true;
}

bool setUpLanguage(QCoreApplication& app, int argc, char** argv) {
  const LanguageChoice choice = chooseLanguage(processLanguageInputs(argc, argv));
  if (!choice.error.empty()) {
    std::fprintf(stderr, "vorpane: %s\n", choice.error.c_str());
    return false;
  }
  if (!choice.warning.empty()) std::fprintf(stderr, "vorpane: %s\n", choice.warning.c_str());
  if (!installLanguage(app, choice.language)) {
    std::fprintf(stderr, "vorpane: the English texts cannot be loaded (%s); Japanese it is\n",
                 kEnglishCatalogue);
  }
  const QString mark = QLocale::system().decimalPoint();
  if (mark.size() == 1 && mark.front().unicode() < 0x80) {
    setLocaleDecimalMark(static_cast<char>(mark.front().unicode()));
  }
  return true;
}

QString panelText(const std::string& text) {
  QStringList lines = QString::fromStdString(text).split('\n');
  for (QString& line : lines) {
    if (!line.isEmpty())
      line = QCoreApplication::translate(kPanelTextContext, line.toUtf8().constData());
  }
  return lines.join('\n');
}

}  // namespace vorpane
