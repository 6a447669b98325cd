// A worker thread decoding while a client thread drains, watches and fires the soft trigger,
// as a recording runs. Run under the thread sanitizer too.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "armed_buffer.h"
#include "capture_buffer.h"
#include "sample_stream.h"

namespace pelmor::testing {
namespace {

constexpr std::uint32_t kPairsPerChunk = 8250;  // one 33,000-byte read

// Decodes chunks of numbered pairs until `chunks` have been fed or Decode refuses one, then
// marks the end as the worker's last step. Answers the number of pairs fed.
std::uint32_t runWorker(CaptureBuffer& buffer, std::uint32_t chunks) {
  SampleStream stream;
  std::uint32_t fed = 0;
  for (std::uint32_t c = 0; c < chunks; ++c) {
    stream.clear();
    stream.numberedPairs(fed, kPairsPerChunk);
    if (decode(buffer, stream) != kSuccess) break;
    fed += kPairsPerChunk;
  }
  buffer.MarkEnded();
  return fed;
}

TEST(CaptureConcurrencyTest, DrainSeesWholeChunksInOrder) {
  // The trigger fires at the first pair, so every chunk adds exactly kPairsPerChunk unread
  // pairs. A drain that takes everything must therefore always leave the total drained at a
  // whole number of chunks, and the pairs must come out numbered without a gap.
  constexpr std::uint32_t kChunks = 120;
  auto buffer = armedBuffer({.channelMode = kBothChannels, .ringSize = kRingSize});
  buffer->RequestSoftTrigger();
  std::future<std::uint32_t> worker =
      std::async(std::launch::async, runWorker, std::ref(*buffer), kChunks);

  std::vector<std::uint16_t> ch1(kRingSize);
  std::vector<std::uint16_t> ch2(kRingSize);
  std::uint32_t drained = 0;
  bool ended = false;
  while (!ended) {
    ended = buffer->GetState() == CaptureState::Ended;  // read before the drain: nothing after
    const std::int32_t reported = buffer->GetAvailable();
    ASSERT_GE(reported, 0);
    ASSERT_LE(reported, kRingSize);
    std::int32_t count = kRingSize;
    buffer->Drain(ch1.data(), ch2.data(), &count);
    for (std::int32_t i = 0; i < count; ++i) {
      const std::uint32_t number = ch1[i] | (static_cast<std::uint32_t>(ch2[i]) << 12);
      ASSERT_EQ(number, drained + static_cast<std::uint32_t>(i));
    }
    drained += static_cast<std::uint32_t>(count);
    ASSERT_EQ(drained % kPairsPerChunk, 0u) << "a drain saw part of a chunk";
    if (count == 0) std::this_thread::yield();
  }
  EXPECT_EQ(worker.get(), kChunks * kPairsPerChunk);
  EXPECT_EQ(drained, kChunks * kPairsPerChunk);
}

TEST(CaptureConcurrencyTest, SoftTriggerFromAnotherThreadKeepsTheWindow) {
  // The worker feeds a history that never fires by itself until the client's request lands;
  // whatever chunk it lands in, the client gets the window and then every later pair, in order.
  constexpr std::int32_t kPre = 1000;
  auto buffer = armedBuffer({.triggerType = 6,
                             .level = 4095,
                             .preTriggerCount = kPre,
                             .channelMode = kBothChannels,
                             .triggerChannel = 1,
                             .ringSize = kRingSize});
  std::thread worker([&] {
    SampleStream stream;
    std::uint32_t fed = 0;
    // The numbers stay below 2^23, so CH2 (the high 12 bits) never reaches the level 4095.
    while (fed + kPairsPerChunk < (1u << 23)) {
      stream.clear();
      stream.numberedPairs(fed, kPairsPerChunk);
      if (decode(*buffer, stream) != kSuccess) break;
      fed += kPairsPerChunk;
      if (buffer->GetState() == CaptureState::Triggered && fed >= 40 * kPairsPerChunk) break;
    }
    buffer->MarkEnded();
  });
  // The request lands before the first chunk or in the middle of any later one.
  buffer->RequestSoftTrigger();
  worker.join();

  ASSERT_EQ(buffer->GetState(), CaptureState::Ended);
  const DrainedPairs out = drain(*buffer, kRingSize);
  ASSERT_GT(out.count, kPre);
  // The first pair is numbered where the window began; all others follow without a gap.
  const std::uint32_t first = out.number(0);
  for (std::int32_t i = 1; i < out.count; ++i) {
    ASSERT_EQ(out.number(static_cast<std::size_t>(i)), first + static_cast<std::uint32_t>(i));
  }
}

}  // namespace
}  // namespace pelmor::testing
