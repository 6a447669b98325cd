// The choice of Vorpane's language from the command line and the environment, and real numbers
// read with the locale's decimal mark.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "field_exchange.h"
#include "language_choice.h"
#include "translatable.h"

namespace vorpane {
namespace {

constexpr Language ja = Language::Japanese;
constexpr Language en = Language::English;

TEST(LanguageChoiceTest, OptionThenVorpaneLangThenTheLocaleOfMessages) {
  const struct {
    const char* what;
    LanguageInputs inputs;
    Language language;
  } cases[] = {
      {"nothing set", {}, ja},
      {"C", {{}, "", "", "", "C"}, ja},
      {"POSIX", {{}, "", "POSIX", "", ""}, ja},
      {"C.UTF-8", {{}, "", "C.UTF-8", "", ""}, ja},
      {"Japanese", {{}, "", "", "", "ja_JP.UTF-8"}, ja},
      {"English LANG", {{}, "", "", "", "en_US.UTF-8"}, en},
      {"English without territory", {{}, "", "", "", "en"}, en},
      {"English with a modifier", {{}, "", "", "", "en@quot"}, en},
      {"British", {{}, "", "", "", "en_GB.UTF-8"}, en},
      {"a language without a translation", {{}, "", "", "", "de_DE.UTF-8"}, ja},
      {"not a prefix of English", {{}, "", "", "", "eng_XX"}, ja},
      {"LC_MESSAGES over LANG", {{}, "", "", "en_US.UTF-8", "ja_JP.UTF-8"}, en},
      {"LC_ALL over LC_MESSAGES", {{}, "", "ja_JP.UTF-8", "en_US.UTF-8", "en_US.UTF-8"}, ja},
      {"LC_ALL C over English LANG", {{}, "", "C.UTF-8", "", "en_US.UTF-8"}, ja},
      {"VORPANE_LANG over the locale", {{}, "en", "ja_JP.UTF-8", "", ""}, en},
      {"VORPANE_LANG ja over English", {{}, "ja", "en_US.UTF-8", "", ""}, ja},
      {"--lang over VORPANE_LANG", {{"--lang", "ja"}, "en", "", "", "en_US.UTF-8"}, ja},
      {"--lang=en", {{"--lang=en"}, "ja", "", "", ""}, en},
      {"--lang among other arguments",
       {{"-style", "fusion", "--lang", "en", "x"}, "", "", "", ""},
       en},
      {"the last --lang", {{"--lang", "en", "--lang", "ja"}, "", "", "", ""}, ja},
  };
  for (const auto& c : cases) {
    const LanguageChoice choice = chooseLanguage(c.inputs);
    EXPECT_EQ(choice.language, c.language) << c.what;
    EXPECT_EQ(choice.error, "") << c.what;
    EXPECT_EQ(choice.warning, "") << c.what;
  }
}

TEST(LanguageChoiceTest, ALanguageThereIsNoneOfIsAnErrorOnTheCommandLineAWarningInTheEnvironment) {
  const struct {
    LanguageInputs inputs;
    bool error;
    Language language;  // where the program goes on
  } cases[] = {
      {{{"--lang", "fr"}, "", "", "", "en_US.UTF-8"}, true, ja},
      {{{"--lang=EN"}, "", "", "", ""}, true, ja},
      {{{"--lang="}, "", "", "", ""}, true, ja},
      {{{"--lang"}, "", "", "", "en_US.UTF-8"}, true, ja},
      {{{}, "english", "", "", "en_US.UTF-8"}, false, en},
      {{{}, "fr", "", "", ""}, false, ja},
  };
  for (const auto& c : cases) {
    const LanguageChoice choice = chooseLanguage(c.inputs);
    const std::string what = c.inputs.arguments.empty() ? "VORPANE_LANG=" + c.inputs.vorpaneLang
                                                        : c.inputs.arguments.back();
    if (c.error) {
      EXPECT_NE(choice.error.find("ja or en"), std::string::npos) << what << ": " << choice.error;
    } else {
      EXPECT_EQ(choice.error, "") << what;
      EXPECT_NE(choice.warning.find("VORPANE_LANG"), std::string::npos) << what;
      EXPECT_EQ(choice.language, c.language) << what;
    }
  }
}

class DecimalMarkTest : public ::testing::Test {
 protected:
  void TearDown() override { setLocaleDecimalMark('.'); }
};

TEST_F(DecimalMarkTest, RealsTakeTheLocalesMarkBesideThePoint) {
  setLocaleDecimalMark(',');
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"1,5", 1.5},    {"1.5", 1.5},    {"-2,5", -2.5},  {",25", 0.25},
      {" 0,5\t", 0.5}, {"1,000.5", {}},  // a group separator is not taken for a second mark
      {"1,,5", {}},    {",", {}},       {"1,5e1", 15.0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseReal(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(parseInteger("1,5"), std::nullopt);  // integers have no decimal mark
}

TEST_F(DecimalMarkTest, MarksThatWouldChangeANumberAreNotTaken) {
  for (const char mark : {'1', '-', '+', ' ', '\t', '\0'}) {
    setLocaleDecimalMark(mark);
    EXPECT_EQ(parseReal("-12.5"), -12.5) << static_cast<int>(mark);
    EXPECT_EQ(parseReal("1,5"), std::nullopt) << static_cast<int>(mark);
  }
}

TEST(TranslatableTest, TextsStayAsWrittenUntilATranslatorIsInstalled) {
  EXPECT_EQ(translatedText(kPanelTextContext, "%1 行を保存しました。"), "%1 行を保存しました。");
  setTextTranslator(
      [](const char* context, const char* text) { return std::string(context) + ":" + text; });
  EXPECT_EQ(translatedText(kPanelTextContext, "%1"), "DevForm:%1");
  setTextTranslator(nullptr);
  EXPECT_EQ(translatedText(kPanelTextContext, "%1"), "%1");
}

}  // namespace
}  // namespace vorpane
