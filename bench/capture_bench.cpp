// Cost of the capture buffer's two hot paths, each beside a plain memcpy of the same bytes in
// the same run, so that the ratio of the bytes/s columns reads as "how many memcpys":
//   Decode of one 33,000-byte read (the worker's largest) of two-channel data, after the
//   trigger (straight into the rings) and while a signal trigger is armed that never fires
//   (detector and history on every pair);
//   Drain of the same amount (8,250 pairs) into the client's arrays.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "capture_buffer.h"

namespace {

using pelmor::CaptureBuffer;
using pelmor::kBothChannels;
using pelmor::kRingSize;

constexpr std::int32_t kChunkBytes = 33'000;
constexpr std::int32_t kChunkPairs = kChunkBytes / 4;

// Two-channel groups in unit order, CH1 codes 1 .. 4094 (never 0 or 4095), CH2 marked.
std::vector<std::uint8_t> makeChunk() {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kChunkBytes);
  for (std::int32_t i = 0; i < kChunkPairs; ++i) {
    const auto ch1 = static_cast<std::uint16_t>(1 + i % 4094);
    const auto ch2 = static_cast<std::uint16_t>(0x8000 | ((i * 7) & 0x0FFF));
    bytes.push_back(static_cast<std::uint8_t>(ch1 >> 8));
    bytes.push_back(static_cast<std::uint8_t>(ch1));
    bytes.push_back(static_cast<std::uint8_t>(ch2 >> 8));
    bytes.push_back(static_cast<std::uint8_t>(ch2));
  }
  return bytes;
}

// A fresh two-channel recording whose trigger has already fired.
void startTriggered(CaptureBuffer& buffer) {
  buffer.Reset();
  buffer.SetTrigger(0, 0, 0, 0);
  buffer.Arm(kBothChannels, 0, kRingSize);
  buffer.RequestSoftTrigger();
}

void BM_DecodeAfterTrigger(benchmark::State& state) {
  const std::vector<std::uint8_t> chunk = makeChunk();
  std::vector<std::uint16_t> ch1(kRingSize);
  std::vector<std::uint16_t> ch2(kRingSize);
  CaptureBuffer buffer;
  startTriggered(buffer);
  for (auto _ : state) {
    if (buffer.GetAvailable() > kRingSize - kChunkPairs) {
      state.PauseTiming();  // once per ~254 chunks: empty the full ring, keep its pages
      std::int32_t count = kRingSize;
      buffer.Drain(ch1.data(), ch2.data(), &count);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(buffer.Decode(chunk.data(), kChunkBytes));
  }
  state.SetBytesProcessed(state.iterations() * kChunkBytes);
}
BENCHMARK(BM_DecodeAfterTrigger)->MinTime(0.5);

// Armed with a signal trigger on CH1 that the data never meets; the history wraps forever.
void BM_DecodeDetector(benchmark::State& state) {
  const std::vector<std::uint8_t> chunk = makeChunk();
  const auto type = static_cast<pelmor::TriggerType>(state.range(0));
  CaptureBuffer buffer;
  // Signal Up above every code; Signal Upper at 4095; Signal Outside at the widest distance.
  const std::uint16_t level = type == 9 ? 2048 : 4095;
  buffer.SetTrigger(0, type == 4 ? 41 : 0, level, type);
  buffer.Reset();
  buffer.Arm(kBothChannels, 0, kRingSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(buffer.Decode(chunk.data(), kChunkBytes));
  }
  if (buffer.GetState() != pelmor::CaptureState::Armed) state.SkipWithError("trigger fired");
  state.SetBytesProcessed(state.iterations() * kChunkBytes);
}
BENCHMARK(BM_DecodeDetector)->Arg(4)->Arg(6)->Arg(9)->MinTime(0.5);

// The same bytes copied into a ring-sized block at a moving offset, as Decode writes them.
void BM_MemcpyChunk(benchmark::State& state) {
  const std::vector<std::uint8_t> chunk = makeChunk();
  std::vector<std::uint8_t> ring(static_cast<std::size_t>(kRingSize) * 4);
  std::size_t offset = 0;
  for (auto _ : state) {
    std::memcpy(ring.data() + offset, chunk.data(), kChunkBytes);
    benchmark::ClobberMemory();
    offset += kChunkBytes;
    if (offset + kChunkBytes > ring.size()) offset = 0;
  }
  state.SetBytesProcessed(state.iterations() * kChunkBytes);
}
BENCHMARK(BM_MemcpyChunk)->MinTime(0.5);

// Hands out 8,250 pairs (33,000 bytes of codes) per call from a ring that was filled up.
void BM_Drain(benchmark::State& state) {
  const std::vector<std::uint8_t> chunk = makeChunk();
  std::vector<std::uint16_t> ch1(kChunkPairs);
  std::vector<std::uint16_t> ch2(kChunkPairs);
  CaptureBuffer buffer;
  auto refill = [&] {
    startTriggered(buffer);
    while (buffer.GetAvailable() <= kRingSize - kChunkPairs) {
      buffer.Decode(chunk.data(), kChunkBytes);
    }
  };
  refill();
  for (auto _ : state) {
    if (buffer.GetAvailable() < kChunkPairs) {
      state.PauseTiming();
      refill();
      state.ResumeTiming();
    }
    std::int32_t count = kChunkPairs;
    buffer.Drain(ch1.data(), ch2.data(), &count);
    benchmark::DoNotOptimize(count);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kChunkBytes);
}
BENCHMARK(BM_Drain)->MinTime(0.5);

// The same bytes copied out of two ring-sized blocks at a moving offset, as Drain reads them.
void BM_MemcpyDrain(benchmark::State& state) {
  std::vector<std::uint16_t> ring1(kRingSize, 1);
  std::vector<std::uint16_t> ring2(kRingSize, 2);
  std::vector<std::uint16_t> ch1(kChunkPairs);
  std::vector<std::uint16_t> ch2(kChunkPairs);
  std::size_t offset = 0;
  constexpr std::size_t kBytesPerChannel = kChunkPairs * sizeof(std::uint16_t);
  for (auto _ : state) {
    std::memcpy(ch1.data(), ring1.data() + offset, kBytesPerChannel);
    std::memcpy(ch2.data(), ring2.data() + offset, kBytesPerChannel);
    benchmark::ClobberMemory();
    offset += kChunkPairs;
    if (offset + kChunkPairs > ring1.size()) offset = 0;
  }
  state.SetBytesProcessed(state.iterations() * kChunkBytes);
}
BENCHMARK(BM_MemcpyDrain)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
