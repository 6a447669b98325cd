// The recording worker: polls its unit with C, fetches the words with D and feeds them to the
// capture buffer until the recording ends or the run flag is cleared.
#pragma once

#include <chrono>
#include <cstdint>

#include "device_slot.h"

namespace pelmor {

// Bytes one D reply may fill: 16,500 words.
inline constexpr std::uint32_t kWorkerReadBufferSize = 33000;

// The poll pace of a recording: its sample period in whole milliseconds, held between 10 and
// 500 ms; 10 ms for the external clock (period 0).
std::chrono::milliseconds PollIntervalFor(std::int32_t samplePeriodNs);

// How long one of the worker's exchanges may wait for its reply: ten poll intervals, at least
// kPollExchangeMinTimeout, at most the transfer time-out. A unit that stays silent longer has
// failed the recording, which ends instead of freezing while the unit's FIFO overruns.
inline constexpr std::chrono::milliseconds kPollExchangeMinTimeout{1000};
unsigned PollExchangeTimeoutMs(std::chrono::milliseconds pollInterval);

// The thread body. Runs until the unit reports the end, the ring is full after the trigger, an
// exchange fails, or the run flag is cleared; marks the buffer Ended unless it was stopped, and
// records why it ended.
void CaptureWorker(DeviceSlot& slot, std::chrono::milliseconds pollInterval);

// Tries to run `thread` under SCHED_FIFO at the middle of that policy's priority range (50 of
// 1 ... 99 on Linux): above every normally scheduled thread, below the kernel's own real-time
// threads. It stays at normal priority when the process may not raise it.
void RaiseToTimeCriticalPriority(std::thread& thread);

}  // namespace pelmor
