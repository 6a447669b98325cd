#include "unit_identity.h"

#include <cstring>

#include "translatable.h"

namespace vorpane {
namespace {

constexpr const char* kSerialText = QT_TRANSLATE_NOOP("DevForm", "製造番号 %1");
constexpr const char* kDuplicateText = QT_TRANSLATE_NOOP("DevForm", "(ID重複)");

// A text field of the library's record, up to its NUL or its end: a record filled by an older
// or faulty library is never read past its field.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

std::optional<PELMOR_UnitIdentity> readUnitIdentity(const PelmorApi& api, std::int16_t id) {
  if (api.Unit_Identity == nullptr) return std::nullopt;
  PELMOR_UnitIdentity identity{};
  identity.size = sizeof identity;
  if (api.Unit_Identity(id, &identity) != PELMOR_RESULT_SUCCESS) return std::nullopt;
  return identity;
}

std::string unitIdentityText(const PELMOR_UnitIdentity& identity) {
  std::string text = fieldText(identity.location);
  const auto add = [&text](const std::string& part) {
    if (!text.empty()) text += "  ";
    text += part;
  };
  const std::string serial = fieldText(identity.serial);
  if (!serial.empty()) {
    std::string pattern = translatedText("DevForm", kSerialText);
    const auto at = pattern.find("%1");
    if (at != std::string::npos) pattern.replace(at, 2, serial);
    add(pattern);
  }
  if (identity.duplicate_id != 0) add(translatedText("DevForm", kDuplicateText));
  return text;
}

}  // namespace vorpane
