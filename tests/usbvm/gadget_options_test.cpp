/*
 * Runs parseGadgetOptions on argument lists in two ways: a table of cases checks acceptance or the
 * reason for refusal, and a single test checks where accepted values end up. The error string is
 * passed by reference, and is also printed when an expectation fails.
 */
#include "gadget_options.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace pelmor::gadget {
namespace {

struct OptionCase {
  const char* name;
  std::vector<std::string_view> args;
  bool ok;
  const char* errorPart;  // with !ok
};

class GadgetOptionsTest : public testing::TestWithParam<OptionCase> {};

TEST_P(GadgetOptionsTest, ParsesOrExplains) {
  const auto& param = GetParam();
  std::string error;
  const auto options = parseGadgetOptions(param.args, error);
  EXPECT_EQ(options.has_value(), param.ok) << error;
  // Only refused cases look at the message, and only for a fragment, so the rest of its wording
  // may change freely. Accepted cases leave errorPart empty.
  if (!param.ok) {
    EXPECT_NE(error.find(param.errorPart), std::string::npos) << error;
  }
}

// The case name becomes part of the test's name, so it must be unique and made of letters and
// digits, without spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(
    Cases, GadgetOptionsTest,
    testing::Values(
        OptionCase{"oneUnit", {"--unit", "3"}, true, ""},
        OptionCase{"noUnit", {}, false, "exactly one --unit"},
        OptionCase{"twoUnits", {"--unit", "1", "--unit", "2"}, false, "exactly one --unit"},
        OptionCase{"badId", {"--unit", "300"}, false, "device ID"},
        OptionCase{"busName", {"--unit", "1", "--bus-name", "x"}, false, "device controller"},
        OptionCase{"emptyDir", {"--unit", "1", "--gadgetfs-dir="}, false, "must not be empty"},
        OptionCase{"missingValue", {"--unit", "1", "--controller"}, false, "needs a value"},
        OptionCase{"help", {"--help"}, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Mixes both spellings on purpose, "--name=value" and "--name value", so that each is proven to
// store its value.
TEST(GadgetOptions, TakesTheUnitAndThePaths) {
  std::string error;
  const auto options = parseGadgetOptions(
      {"--unit=7:dc,v=1.25", "--ext-clock-hz", "20000", "--gadgetfs-dir", "/g", "--controller=udc",
       "--out-endpoint", "a", "--in-endpoint", "b", "--verbose"},
      error);
  // Must be an ASSERT: the lines below dereference the optional, which is not allowed when it is
  // empty.
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->unit.deviceId, 7);
  EXPECT_EQ(options->unit.externalClockHz, 20000.0);
  EXPECT_EQ(options->gadgetfsDir, "/g");
  EXPECT_EQ(options->controller, "udc");
  EXPECT_EQ(options->outEndpoint, "a");
  EXPECT_EQ(options->inEndpoint, "b");
  EXPECT_TRUE(options->verbose);
}

}  // namespace
}  // namespace pelmor::gadget
