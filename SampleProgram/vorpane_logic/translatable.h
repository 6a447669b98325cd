// Texts the user reads, in the language the application chose at start. The panel logic writes
// its texts in Japanese and marks them with QT_TRANSLATE_NOOP, so that lupdate collects them
// into the catalogue; the windows translate them when they show them. A text with numbers in it
// is translated as its template, through translatedText(), before the numbers go in.
#pragma once

#include <string>

#ifndef QT_TRANSLATE_NOOP
// As Qt defines it, so that either definition may come first.
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace vorpane {

// The catalogue's context of every text of the panel logic.
inline constexpr const char* kPanelTextContext = "DevForm";

using TextTranslator = std::string (*)(const char* context, const char* text);

// Installed once at start, before any window opens; none: every text stays as written.
void setTextTranslator(TextTranslator translator);

// `text` in the chosen language, or `text` itself where the catalogue has nothing for it.
std::string translatedText(const char* context, const char* text);

}  // namespace vorpane
