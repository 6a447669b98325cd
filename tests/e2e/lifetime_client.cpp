// A client of the public library that ends its process in awkward moments, run as a child by
// the lifetime tests against a pelmor-sim of their own (PELMOR_SIM_BUS names it). It serves
// units 0, 1 and 2 of that simulator.
//
//   lifetime-client exit STATUS SEED [record]
//     Loads, starts eight threads that call exports without pause (unit 1 records when asked),
//     and calls exit(STATUS) from main once every thread has made a few calls (how many depends
//     on SEED). Whatever the threads are doing, the process must end with STATUS.
//
//   lifetime-client fork exit|unload|load ROUNDS [record]
//     Loads, keeps two threads calling exports on unit 0 (and unit 1 recording when asked,
//     every sample checked against the simulator's counter), then forks ROUNDS times. Each
//     child checks that it inherited a library that is not loaded, then exits, unloads, or loads
//     its own and uses unit 2 (a conversion, the digital lines, a short recording checked sample
//     by sample), and reports by its exit status. The parent checks each child's status, that
//     its own calls kept succeeding and that its recording went on in order.
//     Exit status 0 when all is well; otherwise 1 and the reasons on standard error.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelmordrv.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int16_t kBusyUnit = 0;
constexpr std::int16_t kRecordingUnit = 1;
constexpr std::int16_t kChildUnit = 2;
constexpr int kSamplePeriodNs = 100000;
constexpr auto kRegistrationLimit = std::chrono::seconds(20);
constexpr auto kChildLimit = std::chrono::seconds(20);

// Exit statuses of a fork child: what it found wrong.
constexpr int kChildDone = 5;
constexpr int kChildSawLoaded = 20;
constexpr int kChildAfterUnload = 21;
constexpr int kChildNoUnits = 22;
constexpr int kChildCallFailed = 23;
constexpr int kChildRecordingWrong = 24;

// Set in a fork child. The child abandons on purpose what the parent's threads held, so memory
// that only those threads' stacks pointed at is unreachable there: LeakSanitizer (in sanitizer
// builds) must not judge the child's exit.
bool g_forkChild = false;

bool waitForUnits(std::initializer_list<std::int16_t> ids) {
  const auto deadline = Clock::now() + kRegistrationLimit;
  for (const std::int16_t id : ids) {
    // Registration has no wait of its own in the public interface: ask, as a client does.
    while (PELMOR_Chk(id) != PELMOR_RESULT_SUCCESS) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

std::int16_t counterCode(std::int64_t n) {
  return static_cast<std::int16_t>(n & 0x0FFF);
}

// Drains one-channel recordings of the simulator's counter and checks every sample: each is the
// one after the previous, from wherever the soft trigger landed.
class CounterCheck {
 public:
  // Drains what is there; false (with the reason in `error`) at the first wrong sample or
  // failed call.
  bool drain(std::int16_t id, std::string& error) {
    std::int32_t count = static_cast<std::int32_t>(ch1_.size());
    const std::int16_t result = PELMOR_Get_Data(id, ch1_.data(), ch2_.data(), &count);
    if (result != PELMOR_RESULT_SUCCESS) {
      error = "Get_Data answered " + std::to_string(result);
      return false;
    }
    std::int64_t n = drained_.load();
    for (std::int32_t i = 0; i < count; ++i, ++n) {
      if (first_ < 0) first_ = ch1_[i];
      if (ch1_[i] != counterCode(first_ + n) || ch2_[i] != 0) {
        error = "sample " + std::to_string(n) + " is (" + std::to_string(ch1_[i]) + "," +
                std::to_string(ch2_[i]) + "), want (" + std::to_string(counterCode(first_ + n)) +
                ",0)";
        return false;
      }
    }
    drained_.store(n);
    return true;
  }
  // May be read by another thread than the one draining.
  std::int64_t drained() const { return drained_.load(); }

 private:
  std::vector<std::int16_t> ch1_ = std::vector<std::int16_t>(65536);
  std::vector<std::int16_t> ch2_ = std::vector<std::int16_t>(65536);
  std::int64_t first_ = -1;
  std::atomic<std::int64_t> drained_{0};
};

bool startCounterRecording(std::int16_t id) {
  return PELMOR_Trigger_Set(id, PELMOR_TRIGGER_SOFT, 0, 0, 0) == PELMOR_RESULT_SUCCESS &&
         PELMOR_Ad_Start(id, PELMOR_CH1, 0, kSamplePeriodNs) == PELMOR_RESULT_SUCCESS &&
         PELMOR_SoftTrigger(id) == PELMOR_RESULT_SUCCESS;
}

// ---- exit ---------------------------------------------------------------------------------

// One thread's round of calls; `n` picks which. Results are not judged: the process may be
// exiting under them.
void oneCall(int thread, std::uint64_t n) {
  std::uint16_t code = 0;
  std::uint8_t modes[2] = {};
  std::uint8_t levels = 0;
  std::uint8_t state = 0;
  std::int32_t count = 0;
  static thread_local std::vector<std::int16_t> ch1(4096), ch2(4096);
  switch ((thread + n) % 8) {
    case 0:
      (void)PELMOR_Chk(static_cast<std::int16_t>(n % 3));
      break;
    case 1:
      (void)PELMOR_Ad_Single(kBusyUnit, static_cast<std::uint8_t>(n % 2), &code);
      break;
    case 2:
      (void)PELMOR_DIO_Status(kBusyUnit, modes);
      break;
    case 3:
      (void)PELMOR_DIO_In(kBusyUnit, &levels);
      break;
    case 4:
      (void)PELMOR_Get_Status(kRecordingUnit, &state, &count);
      break;
    case 5:
      count = static_cast<std::int32_t>(ch1.size());
      (void)PELMOR_Get_Data(kRecordingUnit, ch1.data(), ch2.data(), &count);
      break;
    case 6:
      (void)PELMOR_DIO_Out(kBusyUnit, 0, static_cast<std::uint8_t>(n % 2));
      break;
    default:
      // Recordings that start and stop on a unit of their own: a worker comes and goes.
      if (n % 2 == 0) {
        (void)PELMOR_Trigger_Set(kChildUnit, PELMOR_TRIGGER_SOFT, 0, 0, 0);
        (void)PELMOR_Ad_Start(kChildUnit, PELMOR_CH1, 0, kSamplePeriodNs);
      } else {
        (void)PELMOR_Ad_Stop(kChildUnit);
      }
      break;
  }
}

int runExit(int status, unsigned seed, bool record) {
  PELMOR_Load();
  if (!waitForUnits({kBusyUnit, kRecordingUnit, kChildUnit})) {
    std::fprintf(stderr, "units did not register\n");
    return 90;
  }
  if (record && !startCounterRecording(kRecordingUnit)) {
    std::fprintf(stderr, "the recording did not start\n");
    return 91;
  }
  constexpr int kThreads = 8;
  // Each thread reports once it has made `callsBeforeExit` calls, then goes on calling.
  const std::uint64_t callsBeforeExit = 1 + seed % 16;
  std::mutex mutex;
  std::condition_variable changed;
  int reported = 0;
  for (int t = 0; t < kThreads; ++t) {
    std::thread([&, t] {
      for (std::uint64_t n = 0;; ++n) {
        oneCall(t, n + seed);
        if (n + 1 == callsBeforeExit) {
          std::lock_guard hold(mutex);
          ++reported;
          changed.notify_all();
        }
      }
    }).detach();
  }
  {
    std::unique_lock hold(mutex);
    changed.wait(hold, [&] { return reported == kThreads; });
  }
  std::exit(status);
}

// ---- fork ---------------------------------------------------------------------------------

enum class ChildPlan { Exit, Unload, Load };

// Every call of the inherited library answers "not loaded".
bool answersNotLoaded() {
  std::uint16_t code = 0;
  std::uint8_t modes[2] = {};
  std::uint8_t state = 0;
  std::int32_t count = 0;
  std::int16_t ch1[4] = {}, ch2[4] = {};
  std::int32_t capacity = 4;
  return PELMOR_Chk(kBusyUnit) == PELMOR_RESULT_NOT_LOADED &&
         PELMOR_Chk(kChildUnit) == PELMOR_RESULT_NOT_LOADED &&
         PELMOR_Ad_Single(kBusyUnit, 0, &code) == PELMOR_RESULT_NOT_LOADED &&
         PELMOR_DIO_Status(kBusyUnit, modes) == PELMOR_RESULT_NOT_LOADED &&
         PELMOR_Get_Status(kRecordingUnit, &state, &count) == PELMOR_RESULT_NOT_LOADED &&
         PELMOR_Get_Data(kRecordingUnit, ch1, ch2, &capacity) == PELMOR_RESULT_NOT_LOADED &&
         PELMOR_Ad_Stop(kRecordingUnit) == PELMOR_RESULT_NOT_LOADED &&
         PELMOR_Ad_Start(kChildUnit, PELMOR_CH1, 0, kSamplePeriodNs) == PELMOR_RESULT_NOT_LOADED;
}

// The child's own library on unit 2: a conversion, the digital lines, and a short recording
// checked sample by sample.
int useOwnLibrary() {
  PELMOR_Load();
  if (!waitForUnits({kChildUnit})) return kChildNoUnits;
  std::uint16_t code = 0xFFFF;
  std::uint8_t modes[2] = {9, 9};
  if (PELMOR_Ad_Single(kChildUnit, 0, &code) != PELMOR_RESULT_SUCCESS || code > 4095)
    return kChildCallFailed;
  if (PELMOR_DIO_Dir(kChildUnit, 0, 1) != PELMOR_RESULT_SUCCESS ||
      PELMOR_DIO_Out(kChildUnit, 0, 1) != PELMOR_RESULT_SUCCESS ||
      PELMOR_DIO_Status(kChildUnit, modes) != PELMOR_RESULT_SUCCESS || modes[0] != 2)
    return kChildCallFailed;
  if (!startCounterRecording(kChildUnit)) return kChildCallFailed;
  CounterCheck check;
  std::string error;
  const auto deadline = Clock::now() + kChildLimit;
  while (check.drained() < 2000) {
    if (!check.drain(kChildUnit, error) || Clock::now() > deadline) return kChildRecordingWrong;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a client's drain pace
  }
  if (PELMOR_Ad_Stop(kChildUnit) != PELMOR_RESULT_SUCCESS || !check.drain(kChildUnit, error))
    return kChildRecordingWrong;
  PELMOR_Unload();
  return answersNotLoaded() ? kChildDone : kChildAfterUnload;
}

[[noreturn]] void runChild(ChildPlan plan) {
  g_forkChild = true;
  if (plan == ChildPlan::Exit) std::exit(kChildDone);
  if (!answersNotLoaded()) std::exit(kChildSawLoaded);
  if (plan == ChildPlan::Unload) {
    PELMOR_Unload();
    std::exit(answersNotLoaded() ? kChildDone : kChildAfterUnload);
  }
  std::exit(useOwnLibrary());
}

// Waits for the child to end; a child still running after the limit is killed and reported.
int waitForChild(pid_t pid, std::string& error) {
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidFd >= 0) {
    pollfd ended{pidFd, POLLIN, 0};
    const int limitMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kChildLimit).count());
    int ready = 0;
    do {
      ready = poll(&ended, 1, limitMs);
    } while (ready < 0 && errno == EINTR);
    close(pidFd);
    if (ready == 0) {
      kill(pid, SIGKILL);
      error = "the child did not end within the limit";
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!error.empty()) return -1;
  if (WIFSIGNALED(status)) {
    error = "the child died of signal " + std::to_string(WTERMSIG(status));
    return -1;
  }
  return WEXITSTATUS(status);
}

int runFork(ChildPlan plan, int rounds, bool record) {
  std::vector<std::string> failures;
  PELMOR_Load();
  if (!waitForUnits({kBusyUnit, kRecordingUnit, kChildUnit})) {
    std::fprintf(stderr, "units did not register\n");
    return 1;
  }
  if (record && !startCounterRecording(kRecordingUnit)) {
    std::fprintf(stderr, "the recording did not start\n");
    return 1;
  }

  // Two threads keep calling on unit 0, so that forks fall while they hold the library's locks.
  std::atomic<bool> busy{true};
  std::atomic<int> failedCalls{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 2; ++t) {
    callers.emplace_back([&, t] {
      while (busy.load()) {
        std::uint16_t code = 0;
        std::uint8_t modes[2] = {};
        const std::int16_t result =
            t == 0 ? PELMOR_Ad_Single(kBusyUnit, 0, &code) : PELMOR_DIO_Status(kBusyUnit, modes);
        if (result != PELMOR_RESULT_SUCCESS) failedCalls.fetch_add(1);
      }
    });
  }
  // The recording is drained as it goes, from a thread of its own.
  CounterCheck check;
  std::atomic<bool> draining{record};
  std::string drainError;
  std::thread drainer;
  if (record) {
    drainer = std::thread([&] {
      while (draining.load() && check.drain(kRecordingUnit, drainError)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a client's drain pace
      }
    });
  }

  // The forks fall into a recording that is under way.
  const auto triggered = Clock::now() + kChildLimit;
  while (record && drainError.empty() && check.drained() < 500 && Clock::now() < triggered) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polls the drainer's count
  }

  for (int round = 0; round < rounds; ++round) {
    const pid_t pid = fork();
    if (pid < 0) {
      failures.push_back("fork failed: " + std::string(std::strerror(errno)));
      break;
    }
    if (pid == 0) runChild(plan);
    std::string error;
    const int status = waitForChild(pid, error);
    if (!error.empty()) {
      failures.push_back("round " + std::to_string(round) + ": " + error);
    } else if (status != kChildDone) {
      failures.push_back("round " + std::to_string(round) + ": the child exited with " +
                         std::to_string(status));
    }
  }

  busy.store(false);
  for (std::thread& caller : callers) caller.join();
  if (failedCalls.load() != 0)
    failures.push_back(std::to_string(failedCalls.load()) + " calls of the parent failed");
  if (record) {
    // The recording went on: it is still running, and more samples come in order.
    std::uint8_t state = 0;
    std::int32_t count = 0;
    if (PELMOR_Get_Status(kRecordingUnit, &state, &count) != PELMOR_RESULT_SUCCESS ||
        state != PELMOR_STATE_TRIGGERED) {
      failures.push_back("the parent's recording is in state " + std::to_string(state));
    }
    const std::int64_t atEnd = check.drained();
    const auto deadline = Clock::now() + kChildLimit;
    while (drainError.empty() && check.drained() < atEnd + 2000 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polls the drainer's count
    }
    draining.store(false);
    drainer.join();
    if (PELMOR_Ad_Stop(kRecordingUnit) != PELMOR_RESULT_SUCCESS)
      failures.push_back("the parent's recording did not stop");
    if (drainError.empty()) (void)check.drain(kRecordingUnit, drainError);
    if (!drainError.empty()) failures.push_back("the parent's recording: " + drainError);
    if (check.drained() < atEnd + 2000)
      failures.push_back("the parent's recording stalled at " + std::to_string(check.drained()));
  }
  PELMOR_Unload();
  for (const std::string& failure : failures) std::fprintf(stderr, "%s\n", failure.c_str());
  return failures.empty() ? 0 : 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: lifetime-client exit STATUS SEED [record]\n"
               "       lifetime-client fork exit|unload|load ROUNDS [record]\n");
  return 64;
}

}  // namespace

// Read by ThreadSanitizer, where it runs, at start-up. This process exits while its threads are
// inside calls, so a thread that has just ended and is about to be joined by another is what an
// exit meets, not a thread left behind. The pause at exit that lets the other threads run into
// the exit's own work is shortened from a second: the tests run many exits.
extern "C" const char* __tsan_default_options() {
  return "report_thread_leaks=0:atexit_sleep_ms=20";
}

// Asked by LeakSanitizer, where it runs, at exit.
extern "C" int __lsan_is_turned_off() {
  return g_forkChild ? 1 : 0;
}

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string mode = argv[1];
  const bool record = argc > 4 && std::strcmp(argv[4], "record") == 0;
  if (mode == "exit")
    return runExit(std::atoi(argv[2]), static_cast<unsigned>(std::atoi(argv[3])), record);
  if (mode != "fork") return usage();
  const std::string plan = argv[2];
  const int rounds = std::atoi(argv[3]);
  if (plan == "exit") return runFork(ChildPlan::Exit, rounds, record);
  if (plan == "unload") return runFork(ChildPlan::Unload, rounds, record);
  if (plan == "load") return runFork(ChildPlan::Load, rounds, record);
  return usage();
}
