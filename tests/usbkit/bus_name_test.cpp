/*
 * Checks which bus name is chosen for unset, empty and set values of the environment variable,
 * putting the variable back after each case.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "simbus_socket.h"

namespace pelmor::simbus {
namespace {

// Restores PELMOR_SIM_BUS as the test found it.
class BusVariable {
 public:
  BusVariable() {
    // Copied into a string at once, because a later setenv may invalidate the pointer that getenv
    // returned.
    if (const char* value = std::getenv(kBusVariable)) saved_ = value;
  }
  ~BusVariable() {
    // An empty optional means the variable was not set at all, which differs from set but empty;
    // both states are put back exactly.
    if (saved_) {
      setenv(kBusVariable, saved_->c_str(), 1);
    } else {
      unsetenv(kBusVariable);
    }
  }
  BusVariable(const BusVariable&) = delete;
  BusVariable& operator=(const BusVariable&) = delete;

 private:
  std::optional<std::string> saved_;
};

struct BusNameCase {
  const char* value;  // nullptr: the variable is not set
  bool expectUserDefault;
};

class DefaultBusNameTest : public ::testing::TestWithParam<BusNameCase> {};

TEST_P(DefaultBusNameTest, FollowsThePelmorSimBusVariable) {
  // Must come before the variable is changed. Its destructor runs when the test body ends, even
  // after a failed expectation.
  BusVariable restore;
  const BusNameCase& c = GetParam();
  if (c.value == nullptr) {
    unsetenv(kBusVariable);
  } else {
    setenv(kBusVariable, c.value, 1);
  }
  // The string is built from c.value only when no default is expected, so the null case does not
  // reach it.
  EXPECT_EQ(defaultBusName(), c.expectUserDefault ? socketName(getuid()) : std::string(c.value));
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultBusNameTest,
                         ::testing::Values(BusNameCase{nullptr, true}, BusNameCase{"", true},
                                           BusNameCase{"lab-bench-3", false},
                                           BusNameCase{"with space/and.dots", false}));

}  // namespace
}  // namespace pelmor::simbus
