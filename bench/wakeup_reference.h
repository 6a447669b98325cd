// What a wake-up costs on this machine, measured in the same run as the figures it is set
// against: one round trip over a Unix socket between two processes, and one hand-off between
// two threads through a condition variable.
#pragma once

#include <chrono>

namespace pelmor::bench {

struct WakeupCost {
  double cpuUsInitiator = 0;     // CPU of the side that sends and waits for the answer
  double cpuUsBothSides = 0;     // CPU of both sides together
  double switchesInitiator = 0;  // context switches of the initiating side
  double switchesBothSides = 0;
};

// Per round trip: a 16-byte message to a forked echo process and its answer back. With a
// `pace` above zero the round trips are that far apart, as a recording's transfers are, so
// that each pays for caches gone cold and a processor woken from idle as theirs do; the CPU is
// then counted over the round trips alone, not the pauses. The children's side is always the
// echo process's whole CPU.
WakeupCost measureSocketRoundTrip(int roundTrips, std::chrono::microseconds pace);
// Per hand-off: one thread notifies (outside the lock), the other wakes and answers.
WakeupCost measureConditionHandOff(int handOffs);

}  // namespace pelmor::bench
