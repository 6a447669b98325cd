// Result texts, digit grouping, the text forms of the bound values and the values a recording
// passes to the library.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>

#include <regex>
#include <set>
#include <sstream>

#include "etc_func.h"
#include "field_exchange.h"
#include "panel_checks.h"
#include "recording_file.h"
#include "recording_values.h"

namespace vorpane {
namespace {

// Besides the listed codes, the table tries values in the gaps (1, 12), just past the end (16),
// and negative ones down to the type's minimum. All of these must share the one fallback text.
TEST(EtcFuncTest, ResultTextsCoverKnownAndUnknownCodes) {
  const struct {
    std::int16_t code;
    const char* text;
  } cases[] = {
      {0, "正常に終了しました"},
      {2, "ドライバが初期化されていません"},
      {6, "デバイスが見つかりませんでした"},
      {8, "パラメータエラー"},
      {9, "USB通信エラー"},
      {11, "連続取込動作中です"},
      {13, "開始されていません"},
      {14, "メモリオーバーフロー"},
      {15, "データ並びエラー"},
      {1, "不明なエラーです"},
      {12, "不明なエラーです"},
      {16, "不明なエラーです"},
      {99, "不明なエラーです"},
      {-1, "不明なエラーです"},
      {INT16_MIN, "不明なエラーです"},
  };
  for (const auto& c : cases) EXPECT_EQ(EtcFunc::ResultText(c.code), c.text) << c.code;
}

// The table of texts holds one entry for every result code the library's header defines, and
// none besides.
TEST(EtcFuncTest, ResultTextTableCoversExactlyTheHeadersCodes) {
  std::ifstream header(PELMORDRV_HEADER);
  ASSERT_TRUE(header) << PELMORDRV_HEADER;
  std::stringstream text;
  text << header.rdbuf();
  const std::string source = text.str();
  const std::regex define(R"(#define\s+PELMOR_RESULT_\w+\s+(-?\d+))");
  std::multiset<int> fromHeader;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), define);
       it != std::sregex_iterator(); ++it) {
    fromHeader.insert(std::stoi((*it)[1]));
  }
  ASSERT_FALSE(fromHeader.empty());
  std::multiset<int> inTable;
  for (const ResultTextEntry& entry : EtcFunc::ResultTexts()) {
    inTable.insert(entry.code);
    EXPECT_EQ(EtcFunc::ResultText(entry.code), entry.text);
  }
  EXPECT_EQ(inTable, fromHeader);
}

TEST(EtcFuncTest, ShowReturnErrorShowsOneBoxOwnedByThePanelWithoutIcon) {
  struct Sink : MessageSink {
    void showMessage(const std::string& text, const std::string& caption, MessageOwner owner,
                     MessageIcon icon) override {
      // Packs the whole call into one string, so a single comparison covers the texts, the owner,
      // the icon and the number of boxes. The trailing "11" means that the owner is the panel and
      // that there is no icon.
      shown.push_back(text + "|" + caption + "|" + std::to_string(owner == MessageOwner::Panel) +
                      std::to_string(icon == MessageIcon::None));
    }
    std::vector<std::string> shown;
  } sink;
  EtcFunc().ShowReturnError(sink, 6);
  EXPECT_EQ(sink.shown,
            std::vector<std::string>{"デバイスが見つかりませんでした|リターンエラー|11"});
}

// The sign must not count as a digit: -100 gets no separator. INT32_MIN is the hard case, since
// its magnitude does not fit in 32 bits and plain negation would overflow.
TEST(EtcFuncTest, FormatThousandsGroupsDigits) {
  const struct {
    std::int32_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {1048576, "1,048,576"},
      {1000000000, "1,000,000,000"},
      {-1234, "-1,234"},
      {-100, "-100"},
      {INT32_MAX, "2,147,483,647"},
      {INT32_MIN, "-2,147,483,648"},
  };
  for (const auto& c : cases) EXPECT_EQ(EtcFunc().FormatThousands(c.value), c.text) << c.value;
}

// Blanks and tabs around the number and one leading sign are accepted, but the whole remaining
// text must be digits. A value one past INT32_MAX gives no value; it is neither clamped nor
// wrapped.
TEST(FieldExchangeTest, IntegerTextReadBack) {
  const struct {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"1000", 1000},
      {" \t+12\t ", 12},
      {"-5", -5},
      {"0", 0},
      {"", {}},
      {"  ", {}},
      {"12a", {}},
      {"1 2", {}},
      {"1.5", {}},
      {"+", {}},
      {"--1", {}},
      {"+-1", {}},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", {}},
      {"99999999999999999999", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseInteger(c.text), c.value) << '"' << c.text << '"';
}

// However many digits: a number (out of range where it is checked), not "not an integer".
TEST(FieldExchangeTest, WideIntegerTextReadBack) {
  const struct {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"9999999999", 9999999999},
      {"-2147483649", -2147483649},
      {"99999999999999999999", INT64_MAX},
      {"-99999999999999999999", INT64_MIN},
      {" 12 ", 12},
      {"", {}},
      {"12a", {}},
      {"1.0", {}},
      {"-", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseWideInteger(c.text), c.value) << '"' << c.text << '"';
  }
}

// "inf", "nan" and "0x10" are forms that strtod accepts, so a parser built on it has to reject
// them itself. "1e999" is well formed but exceeds the range of double, and a decimal comma is not
// read as a point.
TEST(FieldExchangeTest, RealTextReadBack) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"2.5", 2.5},  {" -1.25\t", -1.25}, {"+3", 3.0}, {".5", 0.5}, {"1e-3", 0.001},
      {"", {}},      {"abc", {}},         {"1,5", {}}, {"inf", {}}, {"nan", {}},
      {"1e999", {}}, {"0x10", {}},        {"- 1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseReal(c.text), c.value) << '"' << c.text << '"';
}

TEST(FieldExchangeTest, WriteOutForms) {
  EXPECT_EQ(formatInteger(-42), "-42");
  EXPECT_EQ(formatReal(0.0), "0");
  EXPECT_EQ(formatReal(2.5), "2.5");
  EXPECT_EQ(formatReal(-2.5), "-2.5");
  EXPECT_EQ(formatReal(0.1), "0.1");  // 15 digits hide the binary error
  EXPECT_EQ(formatReal(1048576), "1048576");
  // The 4096 codes span 5 V starting at -2.5 V. Code 3072 gives 3072 * 5 / 4096 - 2.5 = 1.25, and
  // the top code 4095 gives 2.49878, shown as 2.499, so +2.5 V itself is never reached.
  const struct {
    std::int16_t code;
    const char* text;
  } volts[] = {{0, "-2.500"}, {2048, "0.000"}, {4095, "2.499"}, {3072, "1.250"}};
  for (const auto& v : volts) EXPECT_EQ(formatVolts(codeToVolts(v.code)), v.text) << v.code;
}

TEST(PanelChecksTest, NumberFieldVerdicts) {
  const struct {
    Control field;
    const char* text;
    std::uint8_t channelMode;
    FieldVerdict verdict;
  } cases[] = {
      {Control::ClockOutRequest, "1000", 2, FieldVerdict::Accepted},
      {Control::ClockOutRequest, "999", 2, FieldVerdict::OutOfRange},
      {Control::ClockOutRequest, "500000001", 2, FieldVerdict::OutOfRange},
      {Control::ClockOutRequest, "9999999999", 2, FieldVerdict::OutOfRange},
      {Control::ClockOutRequest, "-9999999999", 2, FieldVerdict::OutOfRange},
      {Control::ClockOutRequest, "99999999999999999999999", 2, FieldVerdict::OutOfRange},
      {Control::ClockOutRequest, "", 2, FieldVerdict::NotInteger},
      {Control::ClockOutRequest, "1e3", 2, FieldVerdict::NotInteger},
      {Control::ClockOutRequest, " +1000\t", 2, FieldVerdict::Accepted},
      {Control::TriggerLevel, "-2.5", 2, FieldVerdict::Accepted},
      {Control::TriggerLevel, "2.5000001", 2, FieldVerdict::OutOfRange},
      {Control::TriggerLevel, "abc", 2, FieldVerdict::NotNumber},
      {Control::TriggerLevel, "", 2, FieldVerdict::NotNumber},
      {Control::Hysteresis, "50", 2, FieldVerdict::Accepted},
      {Control::Hysteresis, "-0.1", 2, FieldVerdict::OutOfRange},
      {Control::PreTrigger, "1048576", 2, FieldVerdict::Accepted},
      {Control::PreTrigger, "1048577", 2, FieldVerdict::OutOfRange},
      {Control::PreTrigger, "0.5", 2, FieldVerdict::NotInteger},
      {Control::SampleClockRequest, "50000", 0, FieldVerdict::Accepted},
      {Control::SampleClockRequest, "50000", 1, FieldVerdict::Accepted},
      {Control::SampleClockRequest, "50000", 2, FieldVerdict::OutOfRange},
      {Control::SampleClockRequest, "99999", 2, FieldVerdict::OutOfRange},
      {Control::SampleClockRequest, "100000", 2, FieldVerdict::Accepted},
      {Control::SampleClockRequest, "49999", 0, FieldVerdict::OutOfRange},
      {Control::SampleClockRequest, "1000000000", 2, FieldVerdict::Accepted},
      {Control::SampleClockRequest, "1000000001", 0, FieldVerdict::OutOfRange},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readNumberField(c.field, c.text, c.channelMode).verdict, c.verdict)
        << static_cast<int>(c.field) << " '" << c.text << "' mode " << int(c.channelMode);
  }
}

TEST(PanelChecksTest, HintsNameTheFieldAndWhatItAllows) {
  const struct {
    Control field;
    std::uint8_t channelMode;
    const char* hint;
  } cases[] = {
      {Control::ClockOutRequest, 2, "Clock Output Request: 1,000 … 500,000,000 ns"},
      {Control::TriggerLevel, 2, "Trigger Level: -2.5 … 2.5 V"},
      {Control::Hysteresis, 2, "Hysterisys: 0 … 50 mV"},
      {Control::PreTrigger, 2, "Pre Trigger Len.: 0 … 1,048,576"},
      {Control::SampleClockRequest, 0, "Sample Clock Request: 50,000 … 1,000,000,000 ns"},
      {Control::SampleClockRequest, 2,
       "Sample Clock Request (Ch1 + Ch2): 100,000 … 1,000,000,000 ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(fieldHint(c.field, c.channelMode), c.hint);
}

// The library's trigger rules on the codes it is passed, at their edges.
TEST(PanelChecksTest, TriggerRefusalsFollowTheLibrarysRules) {
  const struct {
    int type;
    std::int16_t level, hysteresis;
    std::uint8_t channelMode;
    int triggerChannel;
    bool refused;
  } cases[] = {
      {4, 40, 41, 2, 0, true},
      {4, 41, 41, 2, 0, false},
      {5, 4054, 41, 2, 0, false},
      {5, 4055, 41, 2, 0, true},
      {8, 2048, 0, 2, 1, false},
      {8, 2049, 0, 2, 1, true},
      {9, 2049, 0, 2, 0, true},
      {6, 4095, 41, 2, 0, false},
      {7, 0, 0, 2, 1, false},
      // A signal trigger on a channel that is not recorded.
      {6, 100, 0, 0, 1, true},
      {6, 100, 0, 0, 0, false},
      {6, 100, 0, 1, 0, true},
      {6, 100, 0, 1, 1, false},
      {6, 100, 0, 2, -1, true},
      // Soft and the external edges pass whatever the other settings hold.
      {0, 5000, 99, 0, 1, false},
      {3, -5, -5, 1, 0, false},
      {-1, 5000, 99, 0, 1, false},
      // No trigger channel chosen: refused whatever the type.
      {0, 0, 0, 2, -1, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        triggerRefusal(c.type, c.level, c.hysteresis, c.channelMode, c.triggerChannel).has_value(),
        c.refused)
        << "type " << c.type << " level " << c.level << " hysteresis " << c.hysteresis << " mode "
        << int(c.channelMode) << " channel " << c.triggerChannel;
  }
}

// Volts become (V + 2.5) * 4096 / 5 with the fraction dropped: 1.0 gives 2867.2 and so 2867, while
// -1.0 gives 1228.8 and so 1228. 2.5 would give 4096 and is held at 4095. The 1e300 rows need the
// limit applied before the conversion to an integer, which is undefined for values out of range.
TEST(RecordingValuesTest, LevelAndHysteresisCodesForSignalTypes) {
  const struct {
    double volts;
    std::int16_t code;
  } levels[] = {{0.0, 2048}, {2.5, 4095}, {-2.5, 0},     {1.0, 2867}, {-1.0, 1228},
                {3.0, 4095}, {-3.0, 0},   {1e300, 4095}, {-1e300, 0}};
  for (const auto& l : levels) EXPECT_EQ(triggerLevelCode(4, l.volts), l.code) << l.volts;
  // Millivolts scale by 4096 / 5000 and lose their fraction: 50 gives 40.96 and so 40. 60 would
  // give 49 but is capped at 41, and negative input becomes 0.
  const struct {
    double millivolts;
    std::int16_t code;
  } hysteresis[] = {{50, 40}, {25, 20}, {0, 0}, {60, 41}, {-5, 0}, {1e300, 41}};
  for (const auto& h : hysteresis)
    EXPECT_EQ(hysteresisCode(9, h.millivolts), h.code) << h.millivolts;
}

// The inputs would give 2867 and 40 if they were converted, so a zero shows that the type alone
// decided. Type -1, a list without a selection, is treated the same way.
TEST(RecordingValuesTest, EdgeAndSoftTypesPassZeroWhateverTheEditsHold) {
  for (int type : {-1, 0, 1, 2, 3}) {
    EXPECT_EQ(triggerLevelCode(type, 1.0), 0) << type;
    EXPECT_EQ(hysteresisCode(type, 50.0), 0) << type;
  }
}

// Both flags set give mode 2, the first alone 0 and the second alone 1. The clock period is passed
// on for selection 1; for 0 and for no selection it becomes 0.
TEST(RecordingValuesTest, ChannelModeAndClockPeriod) {
  EXPECT_EQ(channelMode(1, 1), 2);
  EXPECT_EQ(channelMode(1, 0), 0);
  EXPECT_EQ(channelMode(0, 1), 1);
  EXPECT_EQ(channelMode(0, 0), 1);  // neither box checked records CH2
  EXPECT_EQ(clockPeriodNs(1, 100000), 100000);
  EXPECT_EQ(clockPeriodNs(0, 100000), 0);
  EXPECT_EQ(clockPeriodNs(-1, 100000), 0);
}

}  // namespace
}  // namespace vorpane

namespace vorpane {
namespace {

TEST(RecordingFileTest, WritesOneLinePerPairForEveryValueASignedEntryCanHold) {
  // The values cover each digit count from one to five, both signs and both ends of the 16-bit
  // range, where -32768 has no positive counterpart.
  const std::int16_t ch1[] = {0, 9, 10, 999, 4095, 4096, -1, -32768, 32767, 2048};
  const std::int16_t ch2[] = {4095, 0, -9, 1000, 1, -4096, 12345, 32767, -32768, 2048};
  const std::string path = ::testing::TempDir() + "recording_file_test.dat";
  std::string error;
  auto file = RecordingFile::create(path, error);
  // Must stop the test here, since the lines below dereference file.
  ASSERT_TRUE(file) << error;
  file->append(ch1, ch2, 4);  // two drains, as ticks give them
  file->append(ch1 + 4, ch2 + 4, 6);
  // An empty drain must add nothing, not even a line end.
  file->append(ch1, ch2, 0);
  // The file is closed before it is read back, so lines still held in a buffer cannot be missing
  // from the comparison.
  ASSERT_TRUE(file->close()) << file->error();
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The ten lines must follow each other without a gap or repeat where the drain of four meets the
  // drain of six, between "999,1000" and "4095,1".
  EXPECT_EQ(text,
            "0,4095\n9,0\n10,-9\n999,1000\n4095,1\n4096,-4096\n-1,12345\n-32768,32767\n"
            "32767,-32768\n2048,2048\n");
}

}  // namespace
}  // namespace vorpane
