// The soak's oracle must see a lost, repeated or reordered pair, and a pair whose channels do
// not belong together, wherever it falls in the drains.
#include "recording_checker.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace pelmor::testing {
namespace {

// One damage to an otherwise perfect recording. damagedAt is a pair index into the 200 generated
// pairs, before anything is removed or inserted.
struct Case {
  const char* name;
  std::uint8_t mode;
  int damagedAt;  // -1: intact
  enum { None, Drop, Repeat, Swap, WrongPartner } damage;
};

// The n codes of one channel (which: 0 is CH1, 1 is CH2) from sample `from` on, or zeros when the
// mode does not record it. Sample 4000 gives CH1 4000 and CH2 6048 - 4096 = 1952.
std::vector<std::int16_t> channel(std::uint8_t mode, int which, int from, int n) {
  std::vector<std::int16_t> codes;
  for (int i = from; i < from + n; ++i) {
    const bool recorded = mode == 2 || mode == which;
    codes.push_back(recorded ? static_cast<std::int16_t>((i + (which == 1 ? 2048 : 0)) & 0x0FFF)
                             : std::int16_t{0});
  }
  return codes;
}

// googletest finds this by argument-dependent lookup and shows the name in place of the struct's
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class RecordingCheckerCases : public ::testing::TestWithParam<Case> {};

TEST_P(RecordingCheckerCases, FindsTheDamage) {
  const Case& c = GetParam();
  // Starts mid-pattern and crosses the wrap from 4095 to 0.
  std::vector<std::int16_t> ch1 = channel(c.mode, 0, 4000, 200);
  std::vector<std::int16_t> ch2 = channel(c.mode, 1, 4000, 200);
  // The channel that does not lead the sequence, so that WrongPartner breaks the match within a
  // pair and not the order of the codes.
  auto& other = c.mode == 1 ? ch1 : ch2;
  switch (c.damage) {
    case Case::None:
      break;
    case Case::Drop:
      ch1.erase(ch1.begin() + c.damagedAt);
      ch2.erase(ch2.begin() + c.damagedAt);
      break;
    case Case::Repeat:
      ch1.insert(ch1.begin() + c.damagedAt, ch1[c.damagedAt]);
      ch2.insert(ch2.begin() + c.damagedAt, ch2[c.damagedAt]);
      break;
    case Case::Swap:
      // Both channels move together: each pair stays whole and only the order is wrong. Index 149
      // puts the two on either side of the last piece edge.
      std::swap(ch1[c.damagedAt], ch1[c.damagedAt + 1]);
      std::swap(ch2[c.damagedAt], ch2[c.damagedAt + 1]);
      break;
    case Case::WrongPartner:
      // Flipping the lowest bit changes any code, and makes an unrecorded 0 a 1.
      other[c.damagedAt] = static_cast<std::int16_t>(other[c.damagedAt] ^ 1);
      break;
  }
  RecordingChecker checker(c.mode);
  // Drained in three pieces, as a client drains.
  std::string wrong;
  // Taken after the damage: 199 pairs after a drop, 201 after a repeat.
  const int n = static_cast<int>(ch1.size());
  // The pieces are [0, 7), [7, 150) and [150, n). A drop at 7 leaves each piece consistent in
  // itself, so it shows only if the checker remembers across calls.
  for (int from : {0, 7, 150}) {
    const int to = from == 0 ? 7 : from == 7 ? 150 : n;
    const std::string found = checker.check(ch1.data() + from, ch2.data() + from, to - from);
    // Keeps the first message, because the calls after a failure return an empty string.
    if (wrong.empty()) wrong = found;
  }
  if (c.damage == Case::None) {
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(checker.pairs(), n);
  } else {
    EXPECT_NE(wrong, "") << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, RecordingCheckerCases,
    ::testing::Values(Case{"intact_both", 2, -1, Case::None}, Case{"intact_ch1", 0, -1, Case::None},
                      Case{"intact_ch2", 1, -1, Case::None},
                      Case{"drop_first_piece", 2, 3, Case::Drop},
                      Case{"drop_at_piece_edge", 0, 7, Case::Drop},
                      Case{"drop_across_wrap", 1, 96, Case::Drop},
                      Case{"repeat", 2, 120, Case::Repeat}, Case{"swap", 0, 149, Case::Swap},
                      Case{"wrong_ch2_partner", 2, 50, Case::WrongPartner},
                      Case{"unrecorded_ch2_not_zero", 0, 10, Case::WrongPartner},
                      Case{"unrecorded_ch1_not_zero", 1, 10, Case::WrongPartner}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmor::testing
