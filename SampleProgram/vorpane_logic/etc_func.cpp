#include "etc_func.h"

#include <pelmordrv.h>

#include <algorithm>
#include <iterator>

namespace vorpane {
namespace {

// One entry per result code of the library's header; a test holds the codes against it.
// Internal failures (99) get the text of unknown codes: the user can do nothing different.
constexpr ResultTextEntry kResultTexts[] = {
    {PELMOR_RESULT_SUCCESS, QT_TRANSLATE_NOOP("DevForm", "正常に終了しました")},
    {PELMOR_RESULT_NOT_LOADED, QT_TRANSLATE_NOOP("DevForm", "ドライバが初期化されていません")},
    {PELMOR_RESULT_NO_DEVICE, QT_TRANSLATE_NOOP("DevForm", "デバイスが見つかりませんでした")},
    {PELMOR_RESULT_PARAMETER, QT_TRANSLATE_NOOP("DevForm", "パラメータエラー")},
    {PELMOR_RESULT_USB, QT_TRANSLATE_NOOP("DevForm", "USB通信エラー")},
    {PELMOR_RESULT_BUSY, QT_TRANSLATE_NOOP("DevForm", "連続取込動作中です")},
    {PELMOR_RESULT_NOT_STARTED, QT_TRANSLATE_NOOP("DevForm", "開始されていません")},
    {PELMOR_RESULT_MEMORY_OVERFLOW, QT_TRANSLATE_NOOP("DevForm", "メモリオーバーフロー")},
    {PELMOR_RESULT_ORDER, QT_TRANSLATE_NOOP("DevForm", "データ並びエラー")},
    {PELMOR_RESULT_INTERNAL, QT_TRANSLATE_NOOP("DevForm", "不明なエラーです")},
};
constexpr const char* kUnknownResultText = QT_TRANSLATE_NOOP("DevForm", "不明なエラーです");

}  // namespace

std::span<const ResultTextEntry> EtcFunc::ResultTexts() {
  return kResultTexts;
}

std::string EtcFunc::ResultText(std::int16_t code) {
  const auto found = std::find_if(std::begin(kResultTexts), std::end(kResultTexts),
                                  [code](const ResultTextEntry& e) { return e.code == code; });
  return found != std::end(kResultTexts) ? found->text : kUnknownResultText;
}

void EtcFunc::ShowReturnError(MessageSink& sink, std::int16_t code) const {
  sink.showMessage(ResultText(code), kReturnErrorCaption, MessageOwner::Panel, MessageIcon::None);
}

std::string EtcFunc::FormatThousands(std::int32_t value) const {
  // Widened first, so that the magnitude of INT32_MIN fits as well.
  const std::int64_t wide = value;
  std::string digits = std::to_string(wide < 0 ? -wide : wide);
  std::string result;
  while (digits.size() >= 4) {
    result = "," + digits.substr(digits.size() - 3) + result;
    digits.resize(digits.size() - 3);
  }
  result = digits + result;
  if (value < 0) result = "-" + result;
  return result;
}

}  // namespace vorpane
