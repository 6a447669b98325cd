#include "etc_func.h"

namespace vorpane {

std::string EtcFunc::ResultText(std::int16_t code) {
  switch (code) {
    case 0:
      return QT_TRANSLATE_NOOP("DevForm", "正常に終了しました");
    case 2:
      return QT_TRANSLATE_NOOP("DevForm", "ドライバが初期化されていません");
    case 6:
      return QT_TRANSLATE_NOOP("DevForm", "デバイスが見つかりませんでした");
    case 8:
      return QT_TRANSLATE_NOOP("DevForm", "パラメータエラー");
    case 9:
      return QT_TRANSLATE_NOOP("DevForm", "USB通信エラー");
    case 11:
      return QT_TRANSLATE_NOOP("DevForm", "連続取込動作中です");
    case 13:
      return QT_TRANSLATE_NOOP("DevForm", "開始されていません");
    case 14:
      return QT_TRANSLATE_NOOP("DevForm", "メモリオーバーフロー");
    case 15:
      return QT_TRANSLATE_NOOP("DevForm", "データ並びエラー");
    default:
      return QT_TRANSLATE_NOOP("DevForm", "不明なエラーです");
  }
}

void EtcFunc::ShowReturnError(MessageSink& sink, std::int16_t code) const {
  sink.showMessage(ResultText(code), kReturnErrorCaption, MessageOwner::Panel, MessageIcon::None);
}

std::string EtcFunc::FormatThousands(std::int32_t value) const {
  // Widened first, so that the magnitude of INT32_MIN fits as well.
  const std::int64_t wide = value;
  std::string digits = std::to_string(wide < 0 ? -wide : wide);
  std::string result;
  // Cuts three digits at a time off the right end: 1048576 gives ",576", then ",048,576", and
  // leaves "1". It stops below four digits, so no comma leads.
  while (digits.size() >= 4) {
    result = "," + digits.substr(digits.size() - 3) + result;
    digits.resize(digits.size() - 3);
  }
  result = digits + result;
  // Added last, or the sign would count as a digit and -123 would become "-,123".
  if (value < 0) result = "-" + result;
  return result;
}

}  // namespace vorpane
