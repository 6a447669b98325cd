// What the main window's list tells of a unit besides its ID, read through the library's
// identity extension and put into words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "unit_identity.h"

namespace vorpane {
namespace {

PELMOR_UnitIdentity identityOf(const char* location, const char* serial, bool duplicate) {
  PELMOR_UnitIdentity identity{};
  identity.size = sizeof identity;
  std::strncpy(identity.location, location, sizeof identity.location - 1);
  std::strncpy(identity.serial, serial, sizeof identity.serial - 1);
  identity.duplicate_id = duplicate ? 1 : 0;
  return identity;
}

struct TextCase {
  const char* name;
  const char* location;
  const char* serial;
  bool duplicate;
  const char* shown;
};

class UnitIdentityTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(UnitIdentityTextTest, ShowsLocationThenSerialThenTheDuplicateMark) {
  const TextCase& c = GetParam();
  EXPECT_EQ(unitIdentityText(identityOf(c.location, c.serial, c.duplicate)), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Identities, UnitIdentityTextTest,
    ::testing::Values(
        TextCase{"UsbPortPath", "usb 1-2.4", "", false, "usb 1-2.4"},
        TextCase{"WithSerial", "usb 3-1", "A0042", false, "usb 3-1  製造番号 A0042"},
        TextCase{"SimulatedDuplicate", "sim:bench/unit-7", "", true, "sim:bench/unit-7  (ID重複)"},
        TextCase{"Everything", "usb 1-2", "X1", true, "usb 1-2  製造番号 X1  (ID重複)"},
        TextCase{"NothingKnown", "", "", false, ""},
        TextCase{"DuplicateAlone", "", "", true, "(ID重複)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A record whose text fields fill their whole length without a NUL (an older or faulty
// library) is read up to the field's end, never into the next field.
TEST(UnitIdentityText, UnterminatedFieldsStopAtTheirEnd) {
  PELMOR_UnitIdentity identity{};
  std::memset(identity.location, 'L', sizeof identity.location);
  std::memset(identity.serial, 'S', sizeof identity.serial);
  EXPECT_EQ(unitIdentityText(identity), std::string(sizeof identity.location, 'L') + "  製造番号 " +
                                            std::string(sizeof identity.serial, 'S'));
}

PELMOR_UnitIdentity answered;
std::int16_t answer = PELMOR_RESULT_SUCCESS;
std::uint32_t askedSize = 0;

std::int16_t scriptedIdentity(std::int16_t, PELMOR_UnitIdentity* identity) {
  askedSize = identity->size;
  if (answer == PELMOR_RESULT_SUCCESS) *identity = answered;
  return answer;
}

TEST(ReadUnitIdentity, AsksWithTheRecordsSizeAndGivesNothingWithoutAnAnswer) {
  PelmorApi api{};
  EXPECT_FALSE(readUnitIdentity(api, 0).has_value()) << "a library without the extension";

  api.Unit_Identity = scriptedIdentity;
  answered = identityOf("usb 1-2.4", "A0042", false);
  answer = PELMOR_RESULT_SUCCESS;
  const auto read = readUnitIdentity(api, 3);
  EXPECT_EQ(askedSize, sizeof(PELMOR_UnitIdentity));
  ASSERT_TRUE(read.has_value());
  EXPECT_STREQ(read->location, "usb 1-2.4");
  EXPECT_STREQ(read->serial, "A0042");

  for (const std::int16_t failure :
       {PELMOR_RESULT_NOT_LOADED, PELMOR_RESULT_NO_DEVICE, PELMOR_RESULT_PARAMETER}) {
    answer = failure;
    EXPECT_FALSE(readUnitIdentity(api, 3).has_value()) << failure;
  }
}

}  // namespace
}  // namespace vorpane
