// Which language Vorpane speaks. The command line's `--lang ja|en` wins, then VORPANE_LANG, then
// the locale of messages (the first set of LC_ALL, LC_MESSAGES and LANG). An English locale
// gets English; Japanese, C, POSIX, no locale at all and every language without a translation
// get the Japanese texts.
#pragma once

#include <string>
#include <vector>

namespace vorpane {

enum class Language { Japanese, English };

struct LanguageInputs {
  std::vector<std::string> arguments;  // the command line without the program's name
  std::string vorpaneLang;             // VORPANE_LANG
  std::string lcAll;                   // LC_ALL
  std::string lcMessages;              // LC_MESSAGES
  std::string lang;                    // LANG
};

struct LanguageChoice {
  Language language = Language::Japanese;
  std::string error;    // a --lang the program cannot follow: it does not start
  std::string warning;  // a VORPANE_LANG it cannot follow: ignored, the locale chooses
};

LanguageChoice chooseLanguage(const LanguageInputs& inputs);

// The inputs of this process: its arguments and environment.
LanguageInputs processLanguageInputs(int argc, char** argv);

}  // namespace vorpane
