#include "language_choice.h"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace vorpane {
namespace {

constexpr std::string_view kOption = "--lang";
constexpr const char* kCodes = "ja or en";

std::optional<Language> languageOfCode(std::string_view code) {
  if (code == "ja") return Language::Japanese;
  if (code == "en") return Language::English;
  return std::nullopt;
}

// "en_US.UTF-8", "en@euro", "en" are English; the language is what comes before the territory,
// the codeset and the modifier.
Language languageOfLocale(std::string_view locale) {
  return locale.substr(0, locale.find_first_of("_.@")) == "en" ? Language::English
                                                               : Language::Japanese;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

LanguageChoice chooseLanguage(const LanguageInputs& inputs) {
  LanguageChoice choice;
  std::optional<std::string> option;
  for (std::size_t i = 0; i < inputs.arguments.size(); ++i) {
    const std::string& argument = inputs.arguments[i];
    if (argument == kOption) {
      if (i + 1 == inputs.arguments.size()) {
        choice.error = "--lang needs a language: " + std::string(kCodes);
        return choice;
      }
      option = inputs.arguments[++i];
    } else if (argument.starts_with(std::string(kOption) + "=")) {
      option = argument.substr(kOption.size() + 1);
    }
  }
  if (option) {
    if (const auto language = languageOfCode(*option)) {
      choice.language = *language;
    } else {
      choice.error = "--lang " + *option + ": the languages are " + kCodes;
    }
    return choice;
  }
  if (!inputs.vorpaneLang.empty()) {
    if (const auto language = languageOfCode(inputs.vorpaneLang)) {
      choice.language = *language;
      return choice;
    }
    choice.warning = "VORPANE_LANG=" + inputs.vorpaneLang + " ignored: the languages are " +
                     kCodes + "; the locale chooses";
  }
  for (const std::string* locale : {&inputs.lcAll, &inputs.lcMessages, &inputs.lang}) {
    if (!locale->empty()) {
      choice.language = languageOfLocale(*locale);
      break;
    }
  }
  return choice;
}

LanguageInputs processLanguageInputs(int argc, char** argv) {
  LanguageInputs inputs;
  for (int i = 1; i < argc; ++i) inputs.arguments.emplace_back(argv[i]);
  inputs.vorpaneLang = environment("VORPANE_LANG");
  inputs.lcAll = environment("LC_ALL");
  inputs.lcMessages = environment("LC_MESSAGES");
  inputs.lang = environment("LANG");
  return inputs;
}

}  // namespace vorpane
