/*
 * Measures what it costs to wake another process or thread, as CPU microseconds and context
 * switches. Two measurements exchange 16-byte messages over Unix socket pairs with a forked echo
 * process, which ends when the parent's ends are closed; the third passes a turn between two
 * threads through a condition variable. Per-thread figures come from reading cumulative counters
 * after a warm-up or at the start and subtracting them at the end. Parents close their sockets
 * before reaping the child, since the child would otherwise keep waiting for messages.
 */
#include "wakeup_reference.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmor::bench {
namespace {

struct ThreadUsage {
  double cpuUs = 0;
  double switches = 0;
};

// Counts only time the calling thread spends running, so blocking on a read or sleeping adds
// nothing. A reading of 0 s and 2,500,000 ns gives 2500.
double threadCpuUs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// CPU from the thread's own clock (exact), switches from getrusage.
ThreadUsage usageOf(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + t.tv_usec; };
  const double cpu = who == RUSAGE_THREAD ? threadCpuUs() : us(usage.ru_utime) + us(usage.ru_stime);
  // Voluntary switches (the thread blocked) and involuntary ones (it was preempted) are added
  // together.
  return {cpu, static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
}

ThreadUsage operator-(ThreadUsage a, ThreadUsage b) {
  return {a.cpuUs - b.cpuUs, a.switches - b.switches};
}

// Loops because a stream socket may transfer fewer bytes than asked. Returns false on an error or
// when the peer has closed; the echo processes use that as their signal to exit.
bool moveAll(int fd, std::uint8_t* bytes, std::size_t size, bool sending) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n =
        sending ? ::write(fd, bytes + done, size - done) : ::read(fd, bytes + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

WakeupCost measureSocketRoundTrip(int roundTrips, std::chrono::microseconds pace) {
  int ends[2];
  // If the pair or the fork fails, the result is all zeros.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
  std::uint8_t message[16] = {};
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls here: the parent has other threads.
    ::close(ends[0]);
    while (moveAll(ends[1], message, sizeof message, false) &&
           moveAll(ends[1], message, sizeof message, true)) {
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  if (child < 0) {
    ::close(ends[0]);
    return {};
  }
  moveAll(ends[0], message, sizeof message, true);  // warm up
  moveAll(ends[0], message, sizeof message, false);
  const ThreadUsage before = usageOf(RUSAGE_THREAD);
  double roundTripCpuUs = 0;
  for (int i = 0; i < roundTrips; ++i) {
    if (pace.count() > 0) std::this_thread::sleep_for(pace);
    const double start = threadCpuUs();
    moveAll(ends[0], message, sizeof message, true);
    moveAll(ends[0], message, sizeof message, false);
    roundTripCpuUs += threadCpuUs() - start;
  }
  ThreadUsage initiator = usageOf(RUSAGE_THREAD) - before;
  // Replaces the CPU of the whole loop, pauses included, with the sum taken around the round
  // trips. The switches have no such per-trip reading, so one per pause is subtracted instead.
  initiator.cpuUs = roundTripCpuUs;
  if (pace.count() > 0) initiator.switches -= roundTrips;  // the pauses' own
  ::close(ends[0]);
  int status = 0;
  rusage childUsage{};
  ::wait4(child, &status, 0, &childUsage);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + t.tv_usec; };
  // Filled in by wait4 once the child has exited, so it also covers the child's start and the
  // warm-up message.
  const double childCpu = us(childUsage.ru_utime) + us(childUsage.ru_stime);
  const double childSwitches = static_cast<double>(childUsage.ru_nvcsw + childUsage.ru_nivcsw);
  return {initiator.cpuUs / roundTrips, (initiator.cpuUs + childCpu) / roundTrips,
          initiator.switches / roundTrips, (initiator.switches + childSwitches) / roundTrips};
}

namespace {

double monotonicUs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Waits for the answer as the library's unit sockets do: ppoll over the socket and an eventfd
// (never written here), then one recv.
bool pollAndReceive(int fd, int wakeFd, std::uint8_t* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    pollfd watched[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // When 30 s pass without an answer, ppoll returns 0, recv finds nothing and the loop polls
    // again; the timeout alone does not end the wait.
    const timespec timeout{30, 0};
    if (::ppoll(watched, 2, &timeout, nullptr) < 0) return false;
    const ssize_t n = ::recv(fd, bytes + done, size - done, MSG_DONTWAIT);
    // Zero means the peer closed. EAGAIN and EINTR are not failures here: the loop goes back to
    // ppoll with `done` unchanged.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

CycleFloor measureCycleFloor(const CycleShape& shape) {
  const int threads = shape.threads;
  std::vector<int> near(static_cast<std::size_t>(threads), -1);
  // Kept as pollfd entries built before the fork, so the child can hand the array straight to poll
  // without allocating.
  std::vector<pollfd> far(static_cast<std::size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      // Closes the pairs already made; pair i itself was never created.
      for (int j = 0; j < i; ++j) ::close(near[j]), ::close(far[j].fd);
      return {};
    }
    near[i] = ends[0];
    far[i] = {ends[1], POLLIN, 0};
  }
  const double answerDelayUs = static_cast<double>(shape.answerDelay.count());
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls here: the parent has other threads.
    for (int fd : near) ::close(fd);
    std::uint8_t message[16] = {};
    for (;;) {
      if (::poll(far.data(), far.size(), -1) < 0) continue;
      for (pollfd& p : far) {
        if (p.revents == 0) continue;
        if (!moveAll(p.fd, message, sizeof message, false)) ::_exit(0);
        // Spins instead of sleeping, so the echo process really occupies a processor. Sockets are
        // served one after another, so delays add up: with four messages waiting and a delay of
        // 200 us, the last answer leaves after at least 800 us. A delay of 0 ends the loop at its
        // first test.
        for (const double start = monotonicUs(); monotonicUs() - start < answerDelayUs;) {
        }
        if (!moveAll(p.fd, message, sizeof message, true)) ::_exit(0);
      }
    }
  }
  for (const pollfd& p : far) ::close(p.fd);
  if (child < 0) {
    for (int fd : near) ::close(fd);
    return {};
  }
  // Sized before the threads start and never resized while they run. Each thread writes only its
  // own slot, so no lock is needed, and the slots are read after the joins.
  std::vector<CycleFloor> used(static_cast<std::size_t>(threads));
  std::vector<std::thread> clients;
  for (int i = 0; i < threads; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    clients.emplace_back([&, i] {
      using Clock = std::chrono::steady_clock;
      if (shape.realTime) {
        sched_param param{};
        param.sched_priority = 50;
        (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
      }
      const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      std::uint8_t message[16] = {};
      auto roundTrip = [&] {
        moveAll(near[i], message, sizeof message, true);
        if (shape.pollForAnswer) {
          pollAndReceive(near[i], wakeFd, message, sizeof message);
        } else {
          moveAll(near[i], message, sizeof message, false);
        }
      };
      roundTrip();  // warm up
      const ThreadUsage before = usageOf(RUSAGE_THREAD);
      double roundTripsCpuUs = 0;
      double firstRoundTripCpuUs = 0;
      for (int cycle = 0; cycle < shape.cycles; ++cycle) {
        const Clock::duration now = Clock::now().time_since_epoch();
        // Rounds up to the next multiple of the interval, which puts all threads on the same grid
        // without talking to each other. With 10 ms, a clock at 1234 ms gives 1240, and one at
        // exactly 1240 gives 1250. A cycle that overruns skips the grid points it missed.
        std::this_thread::sleep_until(
            Clock::time_point{now - now % shape.interval + shape.interval});
        // Read after the wake-up, so the cost of the sleep shows up only in the whole-cycle
        // figure.
        const double start = threadCpuUs();
        for (int r = 0; r < shape.roundTripsPerCycle; ++r) {
          roundTrip();
          if (r == 0) firstRoundTripCpuUs += threadCpuUs() - start;
        }
        roundTripsCpuUs += threadCpuUs() - start;
      }
      const ThreadUsage whole = usageOf(RUSAGE_THREAD) - before;
      if (wakeFd >= 0) ::close(wakeFd);
      // Less the pauses' own switches, one each.
      used[i] = {roundTripsCpuUs, firstRoundTripCpuUs, whole.cpuUs, whole.switches - shape.cycles};
    });
  }
  for (std::thread& t : clients) t.join();
  // Must follow the joins, as the threads still use these sockets, and precede waitpid: the child
  // exits when a read reports end of stream.
  for (int fd : near) ::close(fd);
  int status = 0;
  ::waitpid(child, &status, 0);
  CycleFloor all;
  for (const CycleFloor& u : used) {
    all.roundTripsCpuUs += u.roundTripsCpuUs;
    all.firstRoundTripCpuUs += u.firstRoundTripCpuUs;
    all.wholeCycleCpuUs += u.wholeCycleCpuUs;
    all.roundTripSwitches += u.roundTripSwitches;
  }
  // Averages over thread-cycles: 2 threads of 300 cycles divide the sums by 600.
  const double count = static_cast<double>(threads) * shape.cycles;
  return {all.roundTripsCpuUs / count, all.firstRoundTripCpuUs / count, all.wholeCycleCpuUs / count,
          all.roundTripSwitches / count};
}

WakeupCost measureConditionHandOff(int handOffs) {
  std::mutex mutex;
  std::condition_variable changed;
  int turn = 0;  // even: the initiator's turn, odd: the answerer's
  // With 3 hand-offs `last` is 6: the initiator takes turns 0, 2 and 4, the answerer 1, 3 and 5.
  const int last = 2 * handOffs;
  ThreadUsage answerer;
  std::thread other([&] {
    const ThreadUsage before = usageOf(RUSAGE_THREAD);
    for (int mine = 1; mine < last; mine += 2) {
      {
        std::unique_lock hold(mutex);
        // The predicate makes a notification sent before this wait harmless: if the turn has
        // already come, the wait returns at once.
        changed.wait(hold, [&] { return turn == mine; });
        ++turn;
      }
      changed.notify_one();
    }
    answerer = usageOf(RUSAGE_THREAD) - before;
  });
  const ThreadUsage before = usageOf(RUSAGE_THREAD);
  for (int mine = 0; mine < last; mine += 2) {
    {
      std::unique_lock hold(mutex);
      changed.wait(hold, [&] { return turn == mine; });
      ++turn;
    }
    // Sent after the lock's scope ends, so the woken thread does not run straight into a mutex
    // still held here.
    changed.notify_one();
  }
  const ThreadUsage initiator = usageOf(RUSAGE_THREAD) - before;
  // The join comes before `answerer` is read, since the other thread writes it as its last step.
  other.join();
  // Each round here is two hand-offs, one each way.
  const double count = 2.0 * handOffs;
  return {initiator.cpuUs / handOffs, (initiator.cpuUs + answerer.cpuUs) / count,
          initiator.switches / handOffs, (initiator.switches + answerer.switches) / count};
}

}  // namespace pelmor::bench
