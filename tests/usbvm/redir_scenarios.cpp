// The scenarios of many units on a real host stack: the library, through its libusb backend
// only, in a QEMU guest whose xHCI controller carries sixteen usb-redir units (and one with a
// device ID the library must decline), served by pelmor-redir on the host. Units are plugged,
// unplugged and silenced through pelmor-redir's control line on the guest's second serial
// port. Prints one line per scenario and "N passed, N failed"; exits 1 on a failure.
//
// The harness (scripts/usb-vm/run-redir.sh) starts unit uK with device ID K-1, CH1 counting
// from 0 and CH2 counting from 200 x ID, so that every sample names the unit it came from.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend_factory.h"
#include "claim_probe.h"
#include "command_transport.h"
#include "group_scenarios.h"
#include "host_control.h"
#include "libusb_backend.h"
#include "pelmordrv.h"
#include "scenario_context.h"

namespace pelmor::usbvm {
namespace {

constexpr std::int16_t kOk = PELMOR_RESULT_SUCCESS;
constexpr int kUnitCount = PELMOR_DEVICE_COUNT;
constexpr int kDeclinedId = 16;  // served as u17, one past the table
constexpr int kUnitsOnTheBus = kUnitCount + 1;
constexpr std::int32_t kSamplePeriodNs = 100000;

// How a recording is set up. Each trigger fires at a sample known from the unit's patterns.
struct Plan {
  std::uint8_t channelMode;
  std::uint8_t triggerChannel;
  std::uint8_t triggerType;
  std::int16_t level;
  std::int32_t preTrigger;
};
// "At or above 1000" on CH1 (counting from 0), 500 kept before it: the first pair is sample 500.
constexpr Plan kBothOnCh1{PELMOR_CH1_CH2, 0, PELMOR_TRIGGER_SIGNAL_UPPER, 1000, 500};
constexpr Plan kCh1OnlyOnCh1{PELMOR_CH1, 0, PELMOR_TRIGGER_SIGNAL_UPPER, 1000, 500};
// "At or below 100" on CH2, which wraps to 0 at sample 4096 - 200 x ID (IDs 1 ... 15 only).
constexpr Plan kBothOnCh2{PELMOR_CH1_CH2, 1, PELMOR_TRIGGER_SIGNAL_DOWNER, 100, 48};

std::int64_t firstSample(const Plan& plan, int id) {
  const std::int64_t triggeredAt = plan.triggerChannel == 0 ? 1000 : 4096 - 200 * id;
  return triggeredAt - plan.preTrigger;
}
// The client's own pace between reads that found nothing new; samples come with real time.
constexpr auto kDrainPace = std::chrono::milliseconds(20);
constexpr auto kSafetyNet = std::chrono::seconds(90);

std::string label(int id) {
  return "u" + std::to_string(id + 1);
}
std::int16_t expectedCh1(std::int64_t n) {
  return static_cast<std::int16_t>(n & 0x0FFF);
}
std::int16_t expectedCh2(int id, std::int64_t n) {
  return static_cast<std::int16_t>((200 * id + n) & 0x0FFF);
}

std::uint8_t state(std::int16_t id) {
  std::uint8_t s = 0;
  std::int32_t count = 0;
  PELMOR_Get_Status(id, &s, &count);
  return s;
}

// What the scenarios share: the record of failures, the library's registrations, the control
// line to pelmor-redir, and one pair of drain buffers of a whole ring.
struct Bench {
  ScenarioContext& context;
  HostControl& control;
  std::vector<std::int16_t> ch1 = std::vector<std::int16_t>(PELMOR_RING_SIZE);
  std::vector<std::int16_t> ch2 = std::vector<std::int16_t>(PELMOR_RING_SIZE);

  bool hostRequest(const std::string& line) {
    std::string reply;
    return context.expect(control.request(line, reply), "'" + line + "' answered '" + reply + "'");
  }
  // Blocks until `more` attach or detach events past `since` were handled.
  bool registered(std::uint64_t since, std::uint64_t more, const std::string& what) {
    return context.expect(context.registrations().waitFor(since, more), what);
  }
};

class LoadedLibrary {
 public:
  // Loads and waits until every unit on the bus was handled (taken or declined).
  explicit LoadedLibrary(Bench& bench) {
    const auto since = bench.context.registrations().handled();
    PELMOR_Load();
    ok_ = bench.registered(since, kUnitsOnTheBus, "all units on the bus handled at load");
  }
  ~LoadedLibrary() { PELMOR_Unload(); }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// One unit's recording as the client drains it: every pair checked against its pattern.
struct Recording {
  std::int16_t id;
  Plan plan = kBothOnCh1;
  std::int64_t drained = 0;
  bool mismatch = false;

  bool start(Bench& bench) {
    return bench.context.expectEq(
               PELMOR_Trigger_Set(id, plan.triggerType, plan.level, 0, plan.preTrigger), kOk,
               "unit " + std::to_string(id) + ": Trigger_Set") &&
           startWithTheSlotsTrigger(bench);
  }
  // Leaves the trigger as the slot has it.
  bool startWithTheSlotsTrigger(Bench& bench) {
    return bench.context.expectEq(
        PELMOR_Ad_Start(id, plan.channelMode, plan.triggerChannel, kSamplePeriodNs), kOk,
        "unit " + std::to_string(id) + ": Ad_Start");
  }
  // Drains what is there now; the count of pairs taken.
  std::int32_t take(Bench& bench) {
    std::int32_t count = PELMOR_RING_SIZE;
    bench.context.expectEq(PELMOR_Get_Data(id, bench.ch1.data(), bench.ch2.data(), &count), kOk,
                           "unit " + std::to_string(id) + ": Get_Data");
    for (std::int32_t i = 0; i < count; ++i, ++drained) {
      const std::int64_t n = firstSample(plan, id) + drained;
      const std::int16_t ch2 = plan.channelMode == PELMOR_CH1_CH2 ? expectedCh2(id, n) : 0;
      if (mismatch || (bench.ch1[i] == expectedCh1(n) && bench.ch2[i] == ch2)) {
        continue;
      }
      mismatch = true;
      bench.context.expect(
          false, "unit " + std::to_string(id) + ": pair " + std::to_string(drained) + " is (" +
                     std::to_string(bench.ch1[i]) + "," + std::to_string(bench.ch2[i]) + ")");
    }
    return count;
  }
  bool expectAtLeast(Bench& bench, std::int64_t pairs) const {
    return bench.context.expect(drained >= pairs, "unit " + std::to_string(id) + ": drained " +
                                                      std::to_string(drained) + " of " +
                                                      std::to_string(pairs));
  }
};

// Drains every recording until each has `pairs` more than it had, or has ended.
void drainAll(Bench& bench, std::vector<Recording*> recordings, std::int64_t pairs) {
  std::vector<std::int64_t> goal;
  for (const Recording* recording : recordings) goal.push_back(recording->drained + pairs);
  const auto deadline = std::chrono::steady_clock::now() + kSafetyNet;
  while (std::chrono::steady_clock::now() < deadline) {
    bool done = true;
    std::int32_t got = 0;
    for (std::size_t k = 0; k < recordings.size(); ++k) {
      Recording& recording = *recordings[k];
      if (recording.drained >= goal[k]) continue;
      got += recording.take(bench);
      done = done && (recording.drained >= goal[k] || state(recording.id) == PELMOR_STATE_ENDED);
    }
    if (done) return;
    if (got == 0) std::this_thread::sleep_for(kDrainPace);
  }
}

std::vector<Recording> recordingsOn(std::initializer_list<std::int16_t> ids) {
  std::vector<Recording> recordings;
  for (const std::int16_t id : ids) recordings.push_back({id});
  return recordings;
}

std::vector<Recording*> pointersTo(std::vector<Recording>& recordings) {
  std::vector<Recording*> pointers;
  for (Recording& recording : recordings) pointers.push_back(&recording);
  return pointers;
}

void sixteenUnitsRegisteredUnderTheirIds(Bench& bench) {
  LoadedLibrary library(bench);
  if (!library.ok()) return;
  for (std::int16_t id = 0; id < kUnitCount; ++id) {
    const std::string name = "unit " + std::to_string(id);
    if (!bench.context.expectEq(PELMOR_Chk(id), kOk, name + ": Chk")) continue;
    // The first conversion on CH2 since power-up is the start of the unit's own pattern: the
    // slot drives the unit that reported its ID.
    std::uint16_t code = 0;
    bench.context.expectEq(PELMOR_Ad_Single(id, 1, &code), kOk, name + ": Ad_Single");
    bench.context.expectEq(code, expectedCh2(id, 0), name + ": first CH2 code");
  }
  bench.context.expectEq(PELMOR_Chk(kDeclinedId), PELMOR_RESULT_PARAMETER, "Chk(16)");
}

void digitalLinesOfOneAmongMany(Bench& bench) {
  LoadedLibrary library(bench);
  if (!library.ok()) return;
  bench.context.expectEq(PELMOR_DIO_Out(6, 0, 1), kOk, "DIO_Out");
  bench.context.expectEq(PELMOR_DIO_Dir(6, 0, 1), kOk, "DIO_Dir");
  bench.context.expectEq(PELMOR_ExtTimer_Set(6, 1000000), kOk, "ExtTimer_Set");
  std::uint8_t modes[2] = {};
  bench.context.expectEq(PELMOR_DIO_Status(6, modes), kOk, "DIO_Status");
  bench.context.expectEq(modes[0], 2, "D0 drives high");
  bench.context.expectEq(modes[1], 3, "D1 is the clock output");
  std::uint8_t levels = 0;
  bench.context.expectEq(PELMOR_DIO_In(6, &levels), kOk, "DIO_In");
  bench.context.expectEq(levels & 1, 1, "D0 reads high");
  // Its neighbours did not take the settings.
  bench.context.expectEq(PELMOR_DIO_Status(7, modes), kOk, "DIO_Status of unit 7");
  bench.context.expectEq(modes[0], 0, "unit 7's D0 is an input");
}

void eightRecordingsAtOnceSampleExact(Bench& bench) {
  LoadedLibrary library(bench);
  if (!library.ok()) return;
  std::vector<Recording> recordings{
      {0, kBothOnCh1}, {3, kBothOnCh2},     {5, kCh1OnlyOnCh1}, {7, kBothOnCh1},
      {8, kBothOnCh2}, {10, kCh1OnlyOnCh1}, {12, kBothOnCh1},   {15, kBothOnCh2},
  };
  for (Recording& recording : recordings) {
    if (!recording.start(bench)) return;
  }
  drainAll(bench, pointersTo(recordings), 20000);
  for (const Recording& recording : recordings) {
    recording.expectAtLeast(bench, 20000);
    bench.context.expectEq(PELMOR_Ad_Stop(recording.id), kOk, "Ad_Stop");
  }
}

void unplugAndReplugOneWhileOthersRecord(Bench& bench) {
  LoadedLibrary library(bench);
  if (!library.ok()) return;
  constexpr std::int16_t kMoved = 2;
  auto others = recordingsOn({0, 1, 3});
  Recording moved{kMoved};
  for (Recording& recording : others) {
    if (!recording.start(bench)) return;
  }
  if (!moved.start(bench)) return;
  auto everyone = pointersTo(others);
  everyone.push_back(&moved);
  drainAll(bench, everyone, 2000);

  auto since = bench.context.registrations().handled();
  if (!bench.hostRequest("unplug " + label(kMoved))) return;
  if (!bench.registered(since, 1, "departure of unit 2 seen")) return;
  bench.context.expectEq(PELMOR_Chk(kMoved), PELMOR_RESULT_NO_DEVICE, "Chk(2) unplugged");
  const auto deadline = std::chrono::steady_clock::now() + kSafetyNet;
  while (state(kMoved) != PELMOR_STATE_ENDED && std::chrono::steady_clock::now() < deadline) {
    drainAll(bench, pointersTo(others), 100);
  }
  bench.context.expectEq(state(kMoved), PELMOR_STATE_ENDED, "unit 2's recording after unplug");
  moved.take(bench);  // what came before the unit left is still handed out, in order
  moved.expectAtLeast(bench, 2000);

  since = bench.context.registrations().handled();
  if (!bench.hostRequest("plug " + label(kMoved))) return;
  if (!bench.registered(since, 1, "arrival of unit 2 seen")) return;
  bench.context.expectEq(PELMOR_Chk(kMoved), kOk, "Chk(2) plugged back");
  // The trigger set before the unit left is the slot's, not the unit's: it still applies.
  Recording again{kMoved};
  if (!again.startWithTheSlotsTrigger(bench)) return;
  auto withAgain = pointersTo(others);
  withAgain.push_back(&again);
  drainAll(bench, withAgain, 4000);
  again.expectAtLeast(bench, 4000);
  // The others ran all along: not one pair lost, repeated or out of place.
  for (const Recording& recording : others) {
    recording.expectAtLeast(bench, 6000);
    bench.context.expectEq(state(recording.id), PELMOR_STATE_TRIGGERED, "still recording");
    PELMOR_Ad_Stop(recording.id);
  }
  PELMOR_Ad_Stop(kMoved);
}

void hotplugCyclesKeepTheSlot(Bench& bench) {
  LoadedLibrary library(bench);
  if (!library.ok()) return;
  constexpr std::int16_t kCycled = 5;
  Recording recording{kCycled};
  bench.context.expectEq(PELMOR_Trigger_Set(kCycled, recording.plan.triggerType,
                                            recording.plan.level, 0, recording.plan.preTrigger),
                         kOk, "Trigger_Set");
  for (int cycle = 0; cycle < 3; ++cycle) {
    const std::string when = ", cycle " + std::to_string(cycle);
    auto since = bench.context.registrations().handled();
    if (!bench.hostRequest("unplug " + label(kCycled)) ||
        !bench.registered(since, 1, "departure seen" + when)) {
      return;
    }
    bench.context.expectEq(PELMOR_Chk(kCycled), PELMOR_RESULT_NO_DEVICE, "Chk unplugged" + when);
    std::uint8_t levels = 0;
    bench.context.expectEq(PELMOR_DIO_In(kCycled, &levels), PELMOR_RESULT_NO_DEVICE,
                           "DIO_In unplugged" + when);
    since = bench.context.registrations().handled();
    if (!bench.hostRequest("plug " + label(kCycled)) ||
        !bench.registered(since, 1, "arrival seen" + when)) {
      return;
    }
    bench.context.expectEq(PELMOR_Chk(kCycled), kOk, "Chk plugged" + when);
  }
  // The trigger set before the first departure still applies.
  if (!recording.startWithTheSlotsTrigger(bench)) return;
  drainAll(bench, {&recording}, 2000);
  recording.expectAtLeast(bench, 2000);
  PELMOR_Ad_Stop(kCycled);
}

// The unit takes a command and leaves the bus before it answers: the caller gets 9, the slot
// empties, the neighbours answer on, and plugged back the unit registers again.
void unitLeavingMidTransfer(Bench& bench) {
  LoadedLibrary library(bench);
  if (!library.ok()) return;
  constexpr std::int16_t kLeaving = 13;
  if (!bench.hostRequest("fault " + label(kLeaving) + " unplug-mid-transfer on A")) return;
  auto since = bench.context.registrations().handled();
  std::uint16_t code = 0;
  bench.context.expectEq(PELMOR_Ad_Single(kLeaving, 0, &code), PELMOR_RESULT_USB,
                         "Ad_Single as the unit leaves");
  if (!bench.registered(since, 1, "departure seen")) return;
  bench.context.expectEq(PELMOR_Chk(kLeaving), PELMOR_RESULT_NO_DEVICE, "Chk after it left");
  bench.context.expectEq(PELMOR_Ad_Single(12, 0, &code), kOk, "unit 12 meanwhile");
  since = bench.context.registrations().handled();
  if (!bench.hostRequest("plug " + label(kLeaving)) ||
      !bench.registered(since, 1, "arrival seen")) {
    return;
  }
  bench.context.expectEq(PELMOR_Ad_Single(kLeaving, 0, &code), kOk, "Ad_Single plugged back");
}

// The library declines a unit whose ID it has no slot for. It must also let go of it, so that
// another program can claim it: a second process finds it free and the sixteen others busy.
void declinedUnitIsReleased(Bench& bench) {
  LoadedLibrary library(bench);
  if (!library.ok()) return;
  // This program again; /proc/self/exe would name the shell that popen starts.
  const std::string probe =
      std::filesystem::read_symlink("/proc/self/exe").string() + " " + kClaimProbeArgument;
  std::unique_ptr<FILE, int (*)(FILE*)> output(::popen(probe.c_str(), "r"), ::pclose);
  std::array<char, 128> line{};
  if (!bench.context.expect(output && std::fgets(line.data(), line.size(), output.get()),
                            "the claim probe ran")) {
    return;
  }
  std::string found(line.data());
  if (!found.empty() && found.back() == '\n') found.pop_back();
  bench.context.expect(found == "claimable 1 busy 16 other 0", "the probe found '" + found + "'");
}

void unloadWithRecordingsRunning(Bench& bench) {
  {
    LoadedLibrary library(bench);
    if (!library.ok()) return;
    auto recordings = recordingsOn({4, 9, 11, 13});
    for (Recording& recording : recordings) {
      if (!recording.start(bench)) return;
    }
    drainAll(bench, pointersTo(recordings), 1000);
    PELMOR_Unload();  // with all four running; the destructor's second Unload does nothing
    bench.context.expectEq(PELMOR_Chk(4), PELMOR_RESULT_NOT_LOADED, "Chk after Unload");
  }
  // Loaded again, the units register anew and record from a clean start.
  LoadedLibrary library(bench);
  if (!library.ok()) return;
  for (std::int16_t id = 0; id < kUnitCount; ++id) {
    bench.context.expectEq(PELMOR_Chk(id), kOk, "Chk(" + std::to_string(id) + ") loaded again");
  }
  Recording recording{9};
  if (!recording.start(bench)) return;
  drainAll(bench, {&recording}, 2000);
  recording.expectAtLeast(bench, 2000);
  PELMOR_Ad_Stop(9);
}

// A unit that does not answer its identification must not hold up the others: they register
// while its exchange still waits. Unplugged, it is let go; plugged back answering, it registers.
void muteUnitAtIdentifyDoesNotHoldUpTheOthers(Bench& bench) {
  constexpr std::int16_t kMute = 11;
  const unsigned usualTimeoutMs = transferTimeoutMs();
  // Longer than any wait below: the others must register while the mute unit's exchange runs.
  setTransferTimeoutMsForTesting(600000);
  if (!bench.hostRequest("silence " + label(kMute))) return;
  const auto since = bench.context.registrations().handled();
  PELMOR_Load();
  if (bench.registered(since, kUnitsOnTheBus - 1, "every other unit handled while one is mute")) {
    for (std::int16_t id = 0; id < kUnitCount; ++id) {
      if (id == kMute) continue;
      bench.context.expectEq(PELMOR_Chk(id), kOk, "Chk(" + std::to_string(id) + ")");
    }
    bench.context.expectEq(PELMOR_Chk(kMute), PELMOR_RESULT_NO_DEVICE, "Chk of the mute unit");
  }
  // Leaving ends its waiting exchange (declined: one more event); back and answering, it
  // registers (one more).
  if (bench.hostRequest("unplug " + label(kMute)) && bench.hostRequest("answer " + label(kMute)) &&
      bench.hostRequest("plug " + label(kMute)) &&
      bench.registered(since, kUnitsOnTheBus + 1, "the unit handled again once it answers")) {
    bench.context.expectEq(PELMOR_Chk(kMute), kOk, "Chk of the unit that answers now");
  }
  PELMOR_Unload();
  setTransferTimeoutMsForTesting(usualTimeoutMs);
}

void silentUnitTimesOutThenAnswersAgain(Bench& bench) {
  LoadedLibrary library(bench);
  if (!library.ok()) return;
  const unsigned usualTimeoutMs = transferTimeoutMs();
  setTransferTimeoutMsForTesting(1000);
  std::uint16_t code = 0;
  if (bench.hostRequest("silence " + label(9))) {
    bench.context.expectEq(PELMOR_Ad_Single(9, 0, &code), PELMOR_RESULT_USB,
                           "Ad_Single while silent");
    bench.context.expectEq(PELMOR_Ad_Single(8, 0, &code), kOk, "unit 8 meanwhile");
  }
  if (bench.hostRequest("answer " + label(9))) {
    bench.context.expectEq(PELMOR_Ad_Single(9, 0, &code), kOk, "Ad_Single after silence");
    bench.context.expectEq(PELMOR_Chk(9), kOk, "still registered");
  }
  setTransferTimeoutMsForTesting(usualTimeoutMs);
}

void groupOfEightOnUnitZerosClock(Bench& bench) {
  LoadedLibrary library(bench);
  if (!library.ok()) return;
  groupOfEightOnOneClock(bench.context, bench.control, groupRecordingTime());
}

void groupWithAnUnwiredUnit(Bench& bench) {
  LoadedLibrary library(bench);
  if (!library.ok()) return;
  groupWithAUnitLeftUnwired(bench.context, bench.control);
}

void identityThroughLibusb(Bench& bench) {
  LoadedLibrary library(bench);
  if (!library.ok()) return;
  identityOfEveryUnit(bench.context);
}

struct Scenario {
  const char* name;
  void (*run)(Bench&);
};

constexpr Scenario kScenarios[] = {
    // First: it reads each unit's first single conversion since power-up.
    {"sixteen units present at load are registered under their IDs",
     sixteenUnitsRegisteredUnderTheirIds},
    {"digital lines of one unit among sixteen", digitalLinesOfOneAmongMany},
    {"recordings on eight units at once (one and two channels, CH1 and CH2 triggers), each "
     "sample-exact",
     eightRecordingsAtOnceSampleExact},
    {"unplug and replug of one unit while three others record, nothing lost, its trigger kept",
     unplugAndReplugOneWhileOthersRecord},
    {"hot-plug arrival and departure of one among sixteen, three cycles, slot kept",
     hotplugCyclesKeepTheSlot},
    {"a unit leaving mid-transfer gives 9, the others answer, it comes back",
     unitLeavingMidTransfer},
    {"a declined unit (ID 16) is released for another process", declinedUnitIsReleased},
    {"a unit mute at identification does not hold up the others",
     muteUnitAtIdentifyDoesNotHoldUpTheOthers},
    {"unload with four recordings running, then load again", unloadWithRecordingsRunning},
    {"silent unit gives 9 after the time-out, then answers again",
     silentUnitTimesOutThenAnswersAgain},
    {"identity of every unit: bus and port path, serial number, release", identityThroughLibusb},
    // Last: these change the units' signals and wires for their time (and put them back).
    {"group of eight on unit 0's clock output, every row aligned, nothing lost",
     groupOfEightOnUnitZerosClock},
    {"group with one unit left off the clock wire: its rows and count differ",
     groupWithAnUnwiredUnit},
};

}  // namespace
}  // namespace pelmor::usbvm

int main(int argc, char** argv) {
  using namespace pelmor::usbvm;
  if (argc > 1 && std::string(argv[1]) == kClaimProbeArgument) return runClaimProbe();
  // [CONTROL_TTY [NAME_PART]]
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string controlTty = !args.empty() ? args[0] : "/dev/ttyS1";
  const std::string only = args.size() > 1 ? args[1] : "";
  // The libusb backend alone: these scenarios are about the real USB path.
  pelmor::setBackendFactoryForTesting([] {
    pelmor::usbkit::BackendList backends;
    backends.push_back(std::make_unique<pelmor::usbkit::LibusbBackend>());
    return backends;
  });
  ScenarioContext context("");  // the units are pelmor-redir's on the host, not gadgets
  HostControl control(controlTty);
  Bench bench{context, control};
  int passed = 0;
  int failed = 0;
  for (const auto& scenario : kScenarios) {
    if (!only.empty() && std::string(scenario.name).find(only) == std::string::npos) continue;
    std::cout << "RUN  " << scenario.name << std::endl;
    const auto started = std::chrono::steady_clock::now();
    context.clearFailures();
    // Every scenario starts with all units on the bus and answering, whatever the last one left.
    bench.hostRequest("answer all");
    bench.hostRequest("plug all");
    scenario.run(bench);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    const char* verdict = context.failures().empty() ? "PASS " : "FAIL ";
    (context.failures().empty() ? passed : failed) += 1;
    std::cout << verdict << scenario.name << " (" << ms << " ms)" << std::endl;
    for (const auto& failure : context.failures()) std::cout << "     " << failure << std::endl;
  }
  std::cout << passed << " passed, " << failed << " failed" << std::endl;
  return failed == 0 ? 0 : 1;
}
