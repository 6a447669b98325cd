/*
 * Drains one recording as a client would and hands each pair to the caller's check with its
 * running index. The loop polls until enough pairs came, the recording ended or the time limit
 * passed.
 */
#include "sim_library_fixture.h"

#include <vector>

namespace pelmor::testing {
namespace {

constexpr auto kDrainPace = std::chrono::milliseconds(20);
constexpr auto kSafetyLimit = std::chrono::seconds(60);

}  // namespace

std::int64_t SimLibrary::drainChecked(std::int16_t id, std::int64_t enough, const PairCheck& check,
                                      bool stop) {
  std::vector<std::int16_t> ch1(PELMOR_RING_SIZE), ch2(PELMOR_RING_SIZE);
  std::int64_t drained = 0;
  int mismatches = 0;
  auto take = [&] {
    std::int32_t count = PELMOR_RING_SIZE;
    EXPECT_EQ(PELMOR_Get_Data(id, ch1.data(), ch2.data(), &count), kSuccess);
    for (std::int32_t i = 0; i < count; ++i, ++drained) {
      const std::string wrong = check(drained, ch1[i], ch2[i]);
      // Reports stop after five, but counting goes on for the final check.
      if (!wrong.empty() && ++mismatches <= 5) ADD_FAILURE() << "pair " << drained << ": " << wrong;
    }
    return count;
  };
  const auto deadline = std::chrono::steady_clock::now() + kSafetyLimit;
  while (drained < enough && state(id) != PELMOR_STATE_ENDED &&
         std::chrono::steady_clock::now() < deadline) {
    if (take() == 0) std::this_thread::sleep_for(kDrainPace);  // the client's own pace
  }
  if (stop) {
    // Unit gone: 6 is the answer, and the recording has ended by itself.
    const std::int16_t stopped = PELMOR_Ad_Stop(id);
    EXPECT_TRUE(stopped == kSuccess || stopped == kNoDevice) << stopped;
  }
  // Fetches what was stored after the loop's last read, and the history that stopping an armed
  // recording releases.
  take();
  EXPECT_EQ(mismatches, 0);
  return drained;
}

}  // namespace pelmor::testing
