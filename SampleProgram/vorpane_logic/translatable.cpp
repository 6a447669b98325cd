#include "translatable.h"

#include <atomic>

namespace vorpane {
namespace {

std::atomic<TextTranslator> installed{nullptr};

}  // namespace

void setTextTranslator(TextTranslator translator) {
  installed.store(translator);
}

std::string translatedText(const char* context, const char* text) {
  const TextTranslator translator = installed.load();
  return translator != nullptr ? translator(context, text) : std::string(text);
}

}  // namespace vorpane
