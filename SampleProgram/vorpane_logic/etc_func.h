// The panels' small helpers: the message for a library result code, and integers written with
// their digits grouped in threes. Stateless; used on the window thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "message_sink.h"
#include "translatable.h"

namespace vorpane {

inline constexpr const char* kReturnErrorCaption = QT_TRANSLATE_NOOP("DevForm", "リターンエラー");

// A library result code and the text shown for it.
struct ResultTextEntry {
  std::int16_t code;
  const char* text;
};

class EtcFunc final {
 public:
  // The text shown for a result code; unknown codes, negative ones included, share one text.
  static std::string ResultText(std::int16_t code);
  // Every code the library answers, with its text.
  static std::span<const ResultTextEntry> ResultTexts();

  // Shows ResultText(code) under "リターンエラー", without an icon, owned by the panel that
  // shows it (modal to that panel only).
  void ShowReturnError(MessageSink& sink, std::int16_t code) const;

  // "1,048,576", "-1,234". The most negative value is written in full as well.
  std::string FormatThousands(std::int32_t value) const;
};

}  // namespace vorpane
