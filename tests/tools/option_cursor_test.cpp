// The option cursor that pelmorctl and the simulator's programs walk their command lines with:
// both forms of a value, what a word that merely holds '=' is, and a value missing at the end.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "option_cursor.h"

namespace {

// Options whose value the walk asks for; every other word is taken alone.
const std::set<std::string_view> kTakesValue = {"--unit", "--level", "--name", "-o"};

// What the walk sees, one entry per word taken: "NAME" alone, "NAME -> VALUE", "NAME (inline)"
// for a word alone that came with "=...", and "error: ..." where it ends.
template <typename Text>
std::vector<std::string> walk(const std::vector<Text>& args) {
  pelmor::cli::OptionCursor cursor(args);
  std::vector<std::string> seen;
  while (!cursor.done()) {
    const std::string name(cursor.take());
    if (!kTakesValue.count(name)) {
      seen.push_back(cursor.hasInlineValue() ? name + " (inline)" : name);
      continue;
    }
    std::string error;
    const auto value = cursor.value(error);
    if (!value) {
      seen.push_back("error: " + error);
      break;
    }
    seen.push_back(name + " -> " + std::string(*value));
  }
  return seen;
}

struct WalkCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> seen;
};

class OptionCursorTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(OptionCursorTest, WalksStringsAndViewsAlike) {
  const WalkCase& c = GetParam();
  EXPECT_EQ(walk(c.args), c.seen);
  const std::vector<std::string_view> views(c.args.begin(), c.args.end());
  EXPECT_EQ(walk(views), c.seen);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, OptionCursorTest,
    ::testing::Values(
        WalkCase{"BothForms", {"--unit", "1", "--name=x"}, {"--unit -> 1", "--name -> x"}},
        WalkCase{"ValueThatLooksLikeAnOption",
                 {"--level", "-1.5", "--level=-2"},
                 {"--level -> -1.5", "--level -> -2"}},
        WalkCase{
            "EmptyAndEqualsInValue", {"--name=", "--name=a=b"}, {"--name -> ", "--name -> a=b"}},
        WalkCase{"FlagWithInlineValue",
                 {"--verbose=yes", "--verbose"},
                 {"--verbose (inline)", "--verbose"}},
        // Only "--" words split at '=': a positional argument and a short option's value keep
        // theirs.
        WalkCase{"PositionalKeepsEquals", {"a=b", "-o", "x=y.dat"}, {"a=b", "-o -> x=y.dat"}},
        WalkCase{"ShortOptionDoesNotSplit", {"-o=x"}, {"-o=x"}},
        WalkCase{"MissingValueAtTheEnd",
                 {"--verbose", "--unit"},
                 {"--verbose", "error: --unit needs a value"}},
        WalkCase{"Nothing", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
