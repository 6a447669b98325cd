#include "capture_worker.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <memory>
#include <new>

#include "unit_commands.h"

namespace pelmor {
namespace {

// What one C reply says.
struct PollReply {
  std::uint8_t status;
  std::uint32_t words;
};

bool poll(DeviceSlot& slot, PollReply& reply) {
  CommandBuffer buffer;
  if (exchangeText(slot, "C", buffer, 3) != kSuccess) return false;
  reply.status = buffer[0];
  reply.words = buffer[1] * 256u + buffer[2];
  return true;
}

// Words to fetch now: whole pairs in two-channel mode (an odd last word waits for the next
// poll), and no more than the read buffer holds (the rest waits too).
std::uint32_t wordsToFetch(std::uint32_t reported, ChannelMode mode) {
  std::uint32_t words = std::min(reported, kWorkerReadBufferSize / 2);
  if (mode == kBothChannels) words &= ~1u;
  return words;
}

// Fetches `words` sample words with D and decodes them. False when the recording is over.
bool fetchAndDecode(DeviceSlot& slot, std::uint8_t* readBuffer, std::uint32_t words) {
  const std::uint32_t bytes = words * 2;
  // "D" and the byte count in four lower-case hex digits (bytes < 0x10000), written by hand:
  // this runs every poll and printf's formatting machinery cost more than the rest of it.
  static constexpr char kHex[] = "0123456789abcdef";
  readBuffer[0] = 'D';
  for (int digit = 0; digit < 4; ++digit) {
    readBuffer[1 + digit] = static_cast<std::uint8_t>(kHex[(bytes >> (12 - 4 * digit)) & 0xF]);
  }
  readBuffer[5] = 0;
  std::uint32_t length = bytes;
  if (Cmd_Exchange(slot, readBuffer, length) != kSuccess) return false;
  const ResultCode decoded = slot.buffer->Decode(readBuffer, static_cast<std::int32_t>(bytes));
  return decoded != kMemoryOverflow && decoded != kOrderError && decoded != kNotStarted;
}

void runWorker(DeviceSlot& slot, std::chrono::milliseconds pollInterval) {
  // Allocated once for the worker's life: nothing is allocated while it polls.
  std::unique_ptr<std::uint8_t[]> readBuffer(new (std::nothrow)
                                                 std::uint8_t[kWorkerReadBufferSize]);
  CaptureBuffer& buffer = *slot.buffer;
  if (!readBuffer) {
    buffer.MarkEnded();
    return;
  }
  slot.sleepBetweenPolls(pollInterval);
  PollReply reply{};
  if (!poll(slot, reply)) {
    buffer.MarkEnded();
    return;
  }
  for (;;) {
    if (reply.status != 0) break;
    const std::uint32_t words = wordsToFetch(reply.words, buffer.GetChannelMode());
    if (words != 0 && !fetchAndDecode(slot, readBuffer.get(), words)) break;
    // Stopped: the stopping call marks the buffer once the worker has ended.
    if (slot.run.load() == 0) return;
    slot.sleepBetweenPolls(pollInterval);
    if (!poll(slot, reply)) break;
  }
  buffer.MarkEnded();
}

}  // namespace

std::chrono::milliseconds PollIntervalFor(std::int32_t samplePeriodNs) {
  if (samplePeriodNs == 0) return std::chrono::milliseconds(10);
  return std::chrono::milliseconds(std::clamp(samplePeriodNs / 1000000, 10, 500));
}

void CaptureWorker(DeviceSlot& slot, std::chrono::milliseconds pollInterval) {
  try {
    runWorker(slot, pollInterval);
  } catch (...) {
    slot.buffer->MarkEnded();
  }
}

void RaiseToTimeCriticalPriority(std::thread& thread) {
  // Above every normally scheduled thread, below the kernel's own real-time threads.
  sched_param param{};
  param.sched_priority =
      (sched_get_priority_min(SCHED_FIFO) + sched_get_priority_max(SCHED_FIFO)) / 2;
  // Refused without the right to real-time scheduling: normal priority serves.
  (void)pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &param);
}

}  // namespace pelmor
