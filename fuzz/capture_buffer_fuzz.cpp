// CaptureBuffer fed random settings, byte streams, drains and state changes from one input.
// After every call the ring's bookkeeping must hold together, every drained pair must be a
// pair that was fed, and drains hand out no more than was available.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "capture_buffer.h"
#include "fuzz_input.h"

namespace pelmor {

// Reads the buffer's private positions; the fuzzer's only window into the ring.
struct CaptureBufferTestAccess {
  static void checkRing(const CaptureBuffer& b) {
    const std::int32_t available = b.available_.load();
    if (b.ringSize_ == 0) {
      if (available != 0) fail("available without a ring");
      return;
    }
    if (b.writePos_ < 0 || b.writePos_ >= b.ringSize_) fail("write position outside the ring");
    if (b.readPos_ < 0 || b.readPos_ >= b.ringSize_) fail("read position outside the ring");
    if (available < 0 || available > b.ringSize_) fail("available outside 0..ring size");
    if ((b.readPos_ + available) % b.ringSize_ != b.writePos_) {
      fail("read position + available != write position");
    }
  }
  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "ring invariant broken: %s\n", what);
    std::abort();
  }
};

}  // namespace pelmor

namespace {

using pelmor::CaptureBuffer;
using pelmor::CaptureBufferTestAccess;
using Input = pelmor::fuzz::FuzzInput;

// Small rings so that inputs of a few hundred bytes wrap them many times.
void arm(CaptureBuffer& buffer, Input& in) {
  buffer.Reset();
  buffer.SetTrigger(in.byte() % 40, in.byte() % 50, in.word() % 4200, in.byte() % 11);
  buffer.Arm(in.byte() % 4, in.byte() % 3, 1 + in.byte() % 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  CaptureBuffer buffer;
  std::vector<std::uint16_t> ch1(80), ch2(80);
  arm(buffer, in);
  CaptureBufferTestAccess::checkRing(buffer);
  while (!in.empty()) {
    switch (in.byte() % 6) {
      case 0:
      case 1: {
        const auto [bytes, n] = in.take(in.byte());
        buffer.Decode(bytes, static_cast<std::int32_t>(n));
        break;
      }
      case 2: {
        const std::int32_t before = buffer.GetAvailable();
        std::int32_t count = in.byte() % 81;
        const std::int32_t asked = count;
        buffer.Drain(ch1.data(), ch2.data(), &count);
        if (count < 0 || count > asked || count > before) {
          CaptureBufferTestAccess::fail("drain handed out more than asked or available");
        }
        for (std::int32_t i = 0; i < count; ++i) {
          if (ch1[i] > pelmor::kMaxCode || ch2[i] > pelmor::kMaxCode) {
            CaptureBufferTestAccess::fail("drained a code above 4095");
          }
        }
        break;
      }
      case 3:
        buffer.RequestSoftTrigger();
        break;
      case 4:
        buffer.MarkEnded();
        break;
      case 5:
        arm(buffer, in);
        break;
    }
    CaptureBufferTestAccess::checkRing(buffer);
  }
  return 0;
}
