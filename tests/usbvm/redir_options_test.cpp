#include "redir_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmor::redir {
namespace {

std::optional<RedirOptions> parse(std::vector<std::string_view> args, std::string& error) {
  return parseRedirOptions(args, error);
}

TEST(RedirOptionsTest, PairsEachUnitWithItsSocketInOrder) {
  std::string error;
  // Both spellings are mixed on purpose, "--unit 3:..." and "--unit=16". Units and sockets pair by
  // position: the first socket, /tmp/a, goes to ID 3 and the second, /tmp/b, to ID 16.
  const auto options =
      parse({"--unit", "3:dc,v=1.25", "--socket", "/tmp/a", "--unit=16", "--socket=/tmp/b",
             "--control", "/tmp/c", "--unplugged", "--ext-clock-hz", "500"},
            error);
  ASSERT_TRUE(options) << error;
  ASSERT_EQ(options->units.size(), 2u);
  EXPECT_EQ(options->units[0].setup.deviceId, 3);
  EXPECT_EQ(options->units[0].socketPath, "/tmp/a");
  EXPECT_EQ(options->units[1].setup.deviceId, 16) << "IDs past the library's table are served";
  EXPECT_EQ(options->units[1].socketPath, "/tmp/b");
  EXPECT_EQ(options->units[1].setup.externalClockHz, 500.0);
  EXPECT_EQ(options->controlPath, "/tmp/c");
  EXPECT_TRUE(options->startUnplugged);
}

TEST(RedirOptionsTest, WiresBecomeControlRequestsRunBeforePlugging) {
  std::string error;
  const auto options = parse({"--unit", "0", "--socket", "/tmp/a", "--unit", "1", "--socket",
                              "/tmp/b", "--wire-clock", "0:0,1", "--wire-trigger=u1:u2"},
                             error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->setupRequests,
            (std::vector<std::string>{"wire clock 0 0 1", "wire trigger u1 u2"}));
}

struct BadCase {
  const char* name;
  std::vector<std::string_view> args;
  // Matched as a substring, so the rest of the message may change freely.
  const char* errorPart;
};

class RedirOptionsBadTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(RedirOptionsBadTest, SaysWhatIsWrong) {
  std::string error;
  EXPECT_FALSE(parse(GetParam().args, error));
  EXPECT_NE(error.find(GetParam().errorPart), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Bad, RedirOptionsBadTest,
    ::testing::Values(
        BadCase{"noUnit", {"--socket", "/tmp/a"}, "at least one --unit"},
        BadCase{"unitWithoutSocket", {"--unit", "1"}, "each --unit needs its own --socket"},
        BadCase{"moreSocketsThanUnits",
                {"--unit", "1", "--socket", "/a", "--socket", "/b"},
                "1 units, 2 sockets"},
        BadCase{"emptySocket", {"--unit", "1", "--socket="}, "--socket must not be empty"},
        BadCase{"socketWithoutValue", {"--unit", "1", "--socket"}, "--socket needs a value"},
        BadCase{"busName", {"--bus-name", "x", "--unit", "1", "--socket", "/a"}, "usbredir"},
        BadCase{"badUnit", {"--unit", "300", "--socket", "/a"}, "device ID"},
        BadCase{"skew", {"--unit", "1", "--socket", "/a", "--skew", "1:100"}, "exact time"},
        BadCase{
            "wireWithoutTarget", {"--unit", "1", "--socket", "/a", "--wire-clock", "1"}, "FROM:TO"},
        BadCase{"unknown", {"--unit", "1", "--socket", "/a", "--frobnicate"}, "unknown option"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmor::redir
