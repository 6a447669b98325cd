// Vorpane's language, chosen once at start: the catalogue of English texts (built into the
// program) for the Qt windows and for the texts of the panel logic, and the locale's decimal
// mark for real numbers.
#pragma once

#include <QString>
#include <string>

#include "language_choice.h"

class QCoreApplication;

namespace vorpane {

// Loads the catalogue of `language` (Japanese needs none, and drops one loaded before) and hands
// the panel logic its translator. False when the catalogue cannot be loaded: the texts stay
// Japanese.
bool installLanguage(QCoreApplication& app, Language language);

// The language of the command line and the environment, installed, and the system locale's
// decimal mark accepted in real numbers. False, after saying why on stderr, when the command
// line asks for a language there is none of: the program should not start.
bool setUpLanguage(QCoreApplication& app, int argc, char** argv);

// A text of the panel logic as the windows show it. Each line is translated on its own: a
// message is built of lines (a fixed text, a file name, a reason) that each have their own
// translation or none.
QString panelText(const std::string& text);

}  // namespace vorpane
