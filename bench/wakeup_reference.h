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
// The floor of a recording's poll cycles in their own timing: `threads` threads (one per unit)
// wake together on a grid of `interval` on the steady clock, as the library's workers do, and
// each makes `roundTripsPerCycle` round trips of 16 bytes to one forked echo process that
// answers all of them from one poll loop, as the simulator does.
struct CycleShape {
  int threads = 1;
  std::chrono::milliseconds interval{10};
  int cycles = 300;
  int roundTripsPerCycle = 4;
  // How far it departs from the bare floor, to see what a cycle's cost depends on: the echo
  // process busy this long before each answer (as a simulator that has work to do), the
  // answer awaited with ppoll over the socket and an eventfd and then taken with recv (as the
  // library's unit sockets do) instead of a blocking read, the threads under SCHED_FIFO 50 (as
  // the library's workers; left as they are where the process may not).
  std::chrono::microseconds answerDelay{0};
  bool pollForAnswer = false;
  bool realTime = false;
};
// Per cycle of one thread.
struct CycleFloor {
  double roundTripsCpuUs = 0;      // the round trips alone (the thread's CPU clock around them)
  double firstRoundTripCpuUs = 0;  // of which the first after the wake-up
  double wholeCycleCpuUs = 0;      // with the pause and the wake-up from it that starts the cycle
  double roundTripSwitches = 0;
};
CycleFloor measureCycleFloor(const CycleShape& shape);
// Per hand-off: one thread notifies (outside the lock), the other wakes and answers.
WakeupCost measureConditionHandOff(int handOffs);

}  // namespace pelmor::bench
