// PELMOR_Unit_Identity through the public header: where each unit is, a second unit under an ID
// already registered, and the size-prefixed struct filled no further than the caller's size.
#include <cstddef>
#include <cstring>
#include <string>

#include "sim_library_fixture.h"

namespace pelmor::testing {
namespace {

PELMOR_UnitIdentity identityOf(std::int16_t id) {
  PELMOR_UnitIdentity identity;
  std::memset(&identity, 0xAB, sizeof identity);
  identity.size = sizeof identity;
  EXPECT_EQ(PELMOR_Unit_Identity(id, &identity), kSuccess) << "ID " << id;
  return identity;
}

class UnitIdentity : public SimLibrary {
 protected:
  void SetUp() override { startWith({"--unit", "3", "--unit", "5"}, 2); }

  std::string prefix() const { return "sim:" + sim_->busName() + "/unit-"; }
};

TEST_F(UnitIdentity, EachUnitHasALocationOfItsOwnAndNoDescriptorFields) {
  const PELMOR_UnitIdentity three = identityOf(3);
  const PELMOR_UnitIdentity five = identityOf(5);
  for (const PELMOR_UnitIdentity* identity : {&three, &five}) {
    const std::string location = identity->location;
    EXPECT_EQ(location.rfind(prefix(), 0), 0u) << location;
    EXPECT_GT(location.size(), prefix().size()) << location;
    EXPECT_STREQ(identity->serial, "");
    EXPECT_EQ(identity->bcd_device, 0);
    EXPECT_EQ(identity->duplicate_id, 0);
    EXPECT_EQ(identity->reserved, 0);
  }
  EXPECT_STRNE(three.location, five.location);
  // The simulator lists each unit with the number that the location carries.
  const std::string listed = sim_->control("list");
  for (const PELMOR_UnitIdentity* identity : {&three, &five}) {
    const std::string number = std::string(identity->location).substr(prefix().size());
    EXPECT_NE(listed.find(" unit=" + number + " "), std::string::npos) << listed;
  }
}

TEST_F(UnitIdentity, ASecondUnitUnderARegisteredIdIsToldUntilOneOfThemLeaves) {
  const std::string first = identityOf(3).location;

  // The newer unit is addressed; the identity says that another one reports the ID too.
  sim_->control("add 3");
  waitForRegistrations(1);
  const PELMOR_UnitIdentity both = identityOf(3);
  EXPECT_EQ(both.duplicate_id, 1);
  EXPECT_STRNE(both.location, first.c_str());
  EXPECT_EQ(identityOf(5).duplicate_id, 0) << "another ID is not concerned";

  // The older one leaves: the slot stays with the newer one, alone under its ID now.
  sim_->control("unplug u1");
  waitForRegistrations(1);
  const PELMOR_UnitIdentity alone = identityOf(3);
  EXPECT_EQ(alone.duplicate_id, 0);
  EXPECT_STREQ(alone.location, both.location);

  // Plugged in again, the older one is the newest: it is addressed, the other one is told.
  sim_->control("plug u1");
  waitForRegistrations(1);
  const PELMOR_UnitIdentity again = identityOf(3);
  EXPECT_EQ(again.duplicate_id, 1);
  EXPECT_STRNE(again.location, alone.location);

  // The addressed one leaves: nothing is registered under the ID until a unit plugs in anew.
  sim_->control("unplug u1");
  waitForRegistrations(1);
  PELMOR_UnitIdentity gone{};
  gone.size = sizeof gone;
  EXPECT_EQ(PELMOR_Unit_Identity(3, &gone), kNoDevice);
  sim_->control("unplug u3");
  waitForRegistrations(1);
  sim_->control("plug u3");
  waitForRegistrations(1);
  EXPECT_EQ(identityOf(3).duplicate_id, 0) << "a departed unit is forgotten";
}

TEST_F(UnitIdentity, ChecksItsArgumentsAndFillsOnlyTheFieldsWithinTheCallersSize) {
  PELMOR_UnitIdentity identity{};
  identity.size = sizeof identity;
  EXPECT_EQ(PELMOR_Unit_Identity(-1, &identity), kParameterError);
  EXPECT_EQ(PELMOR_Unit_Identity(16, &identity), kParameterError);
  EXPECT_EQ(PELMOR_Unit_Identity(3, nullptr), kParameterError);
  identity.size = 3;
  EXPECT_EQ(PELMOR_Unit_Identity(3, &identity), kParameterError) << "no room even for the size";
  identity.size = sizeof identity;
  EXPECT_EQ(PELMOR_Unit_Identity(4, &identity), kNoDevice);

  constexpr std::size_t kLocation = offsetof(PELMOR_UnitIdentity, location);
  constexpr std::size_t kSerial = offsetof(PELMOR_UnitIdentity, serial);
  const struct {
    std::uint32_t size;
    std::size_t filledTo;  // the library writes bytes 4 ... filledTo - 1
  } sizes[] = {
      {4, 4},
      {6, 6},  // bcd_device
      {7, 7},  // duplicate_id
      {kLocation, kLocation},
      {kLocation + 10, kLocation},  // a location cut short is no text: left out
      {kSerial, kSerial},
      {kSerial + 63, kSerial},
      {sizeof identity, sizeof identity},
      {2 * sizeof identity, sizeof identity},
  };
  const PELMOR_UnitIdentity whole = identityOf(3);
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.size);
    unsigned char raw[2 * sizeof(PELMOR_UnitIdentity)];
    std::memset(raw, 0xAB, sizeof raw);
    std::memcpy(raw, &c.size, sizeof c.size);
    ASSERT_EQ(PELMOR_Unit_Identity(3, reinterpret_cast<PELMOR_UnitIdentity*>(raw)), kSuccess);
    std::uint32_t sizeAfter = 0;
    std::memcpy(&sizeAfter, raw, sizeof sizeAfter);
    EXPECT_EQ(sizeAfter, c.size) << "size is the caller's";
    const auto* expected = reinterpret_cast<const unsigned char*>(&whole);
    for (std::size_t i = 4; i < sizeof raw; ++i) {
      if (i < c.filledTo) {
        ASSERT_EQ(raw[i], expected[i]) << "byte " << i << " filled";
      } else {
        ASSERT_EQ(raw[i], 0xAB) << "byte " << i << " left alone";
      }
    }
  }

  PELMOR_Unload();
  identity.size = sizeof identity;
  EXPECT_EQ(PELMOR_Unit_Identity(3, &identity), kNotLoaded);
}

}  // namespace
}  // namespace pelmor::testing
