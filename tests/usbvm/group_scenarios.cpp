#include "group_scenarios.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pelmordrv.h"

namespace pelmor::usbvm {
namespace {

constexpr std::int16_t kOk = PELMOR_RESULT_SUCCESS;
constexpr int kGroupSize = 8;
constexpr std::int16_t kClockMaster = 0;
constexpr std::int32_t kClockPeriodNs = 100000;
// The simulator's clock signal at one tick per sample period: the sample taken on an edge at
// time t holds (t / tick) mod 4096 on both channels, on every unit sampling on that edge, and
// each next edge's code is one more.
constexpr const char* kClockSignal = "clock,tick-ns=100000";
constexpr int kCodeSpan = 4096;
// The client's own pace between reads that found nothing new.
constexpr auto kDrainPace = std::chrono::milliseconds(10);
// After the clock stops: the counts must agree and hold this long before the units stop.
constexpr auto kSettleQuiet = std::chrono::milliseconds(500);
constexpr auto kSafetyNet = std::chrono::seconds(60);

std::string label(int id) {
  return "u" + std::to_string(id + 1);
}

std::uint8_t stateOf(std::int16_t id) {
  std::uint8_t state = 0;
  std::int32_t count = 0;
  PELMOR_Get_Status(id, &state, &count);
  return state;
}

std::string endCauseOf(std::int16_t id) {
  PELMOR_RecordingInfo info{};
  info.size = sizeof info;
  if (PELMOR_Recording_Info(id, &info) != kOk) return "unknown";
  return "end cause " + std::to_string(info.end_cause) + " (command '" +
         std::string(1, info.end_command == 0 ? '-' : static_cast<char>(info.end_command)) +
         "', failure " + std::to_string(info.end_failure) + ")";
}

// The host side's wires and signals for the group, put back as the harness set them when the
// scenario ends, however it ends: the later scenarios count on the units' own patterns.
class GroupWiring {
 public:
  // Units 0 ... wired - 1 get unit 0's clock; the others keep their own external clock.
  GroupWiring(ScenarioContext& context, HostControl& control, int wired)
      : context_(context), control_(control), wired_(wired) {
    std::string wire = "wire clock " + label(kClockMaster);
    for (int id = 0; id < wired_; ++id) wire += " " + label(id);
    ok_ = request(wire);
    for (int id = 0; id < kGroupSize && ok_; ++id) {
      ok_ = request("signal " + label(id) + " 1 " + kClockSignal) &&
            request("signal " + label(id) + " 2 " + kClockSignal);
    }
  }
  ~GroupWiring() {
    std::string unwire = "unwire clock";
    for (int id = 0; id < wired_; ++id) unwire += " " + label(id);
    request(unwire);
    for (int id = 0; id < kGroupSize; ++id) {
      request("signal " + label(id) + " 1 counter");
      request("signal " + label(id) + " 2 counter,start=" + std::to_string(200 * id));
    }
  }
  GroupWiring(const GroupWiring&) = delete;
  GroupWiring& operator=(const GroupWiring&) = delete;
  bool ok() const { return ok_; }

 private:
  bool request(const std::string& line) {
    std::string reply;
    return context_.expect(control_.request(line, reply),
                           "'" + line + "' answered '" + reply + "'");
  }

  ScenarioContext& context_;
  HostControl& control_;
  int wired_;
  bool ok_ = false;
};

// The group's rows as the client drains them: each unit's own rows checked as they come (both
// channels equal, each one tick after the one before), then held until every unit has given
// its row of the same index, which must hold the same code on all of them.
class GroupCheck {
 public:
  // `reportRows`: the first faulty rows are recorded as failures (else only counted).
  GroupCheck(ScenarioContext& context, bool reportRows)
      : context_(context),
        reportRows_(reportRows),
        units_(kGroupSize),
        ch1_(PELMOR_RING_SIZE),
        ch2_(PELMOR_RING_SIZE) {}

  // Drains every unit once; the count of rows taken. False in `ok` when a drain failed.
  std::int64_t drainAll(bool& ok) {
    std::int64_t got = 0;
    for (std::int16_t id = 0; id < kGroupSize; ++id) {
      std::int32_t count = PELMOR_RING_SIZE;
      if (!context_.expectEq(PELMOR_Get_Data(id, ch1_.data(), ch2_.data(), &count), kOk,
                             "unit " + std::to_string(id) + ": Get_Data")) {
        ok = false;
        return got;
      }
      take(id, count);
      got += count;
    }
    compareRows();
    return got;
  }

  std::vector<std::int64_t> counts() const {
    std::vector<std::int64_t> all;
    for (const Unit& unit : units_) all.push_back(unit.received);
    return all;
  }
  std::int64_t compared() const { return compared_; }
  std::int64_t misaligned() const { return misaligned_; }
  std::int64_t ownFaults() const { return ownFaults_; }

 private:
  struct Unit {
    std::int64_t received = 0;
    int lastCode = -1;
    std::deque<std::int16_t> waiting;  // codes not yet compared with the other units'
  };

  void take(std::int16_t id, std::int32_t count) {
    Unit& unit = units_[id];
    for (std::int32_t i = 0; i < count; ++i, ++unit.received) {
      const std::int16_t code = ch1_[i];
      const bool channelsAgree = ch2_[i] == code;
      const bool nextTick = unit.lastCode < 0 || code == (unit.lastCode + 1) % kCodeSpan;
      if (!channelsAgree || !nextTick) {
        if (reportRows_ && ownFaults_ < kReported) {
          context_.expect(false, "unit " + std::to_string(id) + ": row " +
                                     std::to_string(unit.received) + " is (" +
                                     std::to_string(code) + "," + std::to_string(ch2_[i]) +
                                     ") after " + std::to_string(unit.lastCode));
        }
        ++ownFaults_;
      }
      unit.lastCode = code;
      unit.waiting.push_back(code);
    }
  }

  void compareRows() {
    for (;;) {
      for (const Unit& unit : units_) {
        if (unit.waiting.empty()) return;
      }
      const std::int16_t want = units_[kClockMaster].waiting.front();
      bool aligned = true;
      for (Unit& unit : units_) {
        aligned = aligned && unit.waiting.front() == want;
      }
      if (!aligned && reportRows_ && misaligned_ < kReported) {
        std::string codes;
        for (const Unit& unit : units_) codes += " " + std::to_string(unit.waiting.front());
        context_.expect(false, "row " + std::to_string(compared_) + " differs:" + codes);
      }
      misaligned_ += aligned ? 0 : 1;
      for (Unit& unit : units_) unit.waiting.pop_front();
      ++compared_;
    }
  }

  static constexpr std::int64_t kReported = 5;  // faults reported one by one, then counted
  ScenarioContext& context_;
  bool reportRows_;
  std::vector<Unit> units_;
  std::vector<std::int16_t> ch1_;
  std::vector<std::int16_t> ch2_;
  std::int64_t compared_ = 0;
  std::int64_t misaligned_ = 0;
  std::int64_t ownFaults_ = 0;
};

bool allEqual(const std::vector<std::int64_t>& counts) {
  return std::adjacent_find(counts.begin(), counts.end(), std::not_equal_to<>()) == counts.end();
}

std::string joined(const std::vector<std::int64_t>& counts) {
  std::string text;
  for (const std::int64_t count : counts) text += (text.empty() ? "" : ",") + std::to_string(count);
  return text;
}

std::string readLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// What a group recording gave: every unit's count, and the rows found faulty.
struct GroupOutcome {
  bool ran = false;  // started, recorded and stopped without a failing call
  std::vector<std::int64_t> counts;
  std::int64_t compared = 0;
  std::int64_t misaligned = 0;
  std::int64_t outOfStep = 0;
  double seconds = 0.0;
};

// The recording as pelmorctl's group makes it. Every unit armed on its external clock before
// the first edge, its soft trigger fired at the first sample it will take; then the clock
// output starts. The clock stops first (D1 an input again), then the units once every count is
// equal and still (or `settleLimit` has passed): each then holds the samples of the same edges.
GroupOutcome recordGroup(ScenarioContext& context, std::chrono::seconds duration,
                         std::chrono::seconds settleLimit, bool reportRows) {
  using Clock = std::chrono::steady_clock;
  GroupOutcome outcome;
  for (std::int16_t id = 0; id < kGroupSize; ++id) {
    const std::string unit = "unit " + std::to_string(id);
    if (!context.expectEq(PELMOR_Trigger_Set(id, PELMOR_TRIGGER_SOFT, 0, 0, 0), kOk,
                          unit + ": Trigger_Set") ||
        !context.expectEq(PELMOR_Ad_Start(id, PELMOR_CH1_CH2, 0, 0), kOk, unit + ": Ad_Start") ||
        !context.expectEq(PELMOR_SoftTrigger(id), kOk, unit + ": SoftTrigger")) {
      for (std::int16_t started = 0; started <= id; ++started) PELMOR_Ad_Stop(started);
      return outcome;
    }
  }
  GroupCheck check(context, reportRows);
  bool ok = context.expectEq(PELMOR_ExtTimer_Set(kClockMaster, kClockPeriodNs), kOk,
                             "ExtTimer_Set on the clock master");
  const auto started = Clock::now();
  while (ok && Clock::now() - started < duration) {
    if (check.drainAll(ok) == 0) std::this_thread::sleep_for(kDrainPace);
    for (std::int16_t id = 0; id < kGroupSize && ok; ++id) {
      const std::uint8_t state = stateOf(id);
      // Armed until the first edge's sample reaches the library, then triggered.
      ok = context.expect(state == PELMOR_STATE_ARMED || state == PELMOR_STATE_TRIGGERED,
                          "unit " + std::to_string(id) + " left the recording (state " +
                              std::to_string(state) + ", " + endCauseOf(id) + ")");
    }
  }
  outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();

  ok = context.expectEq(PELMOR_DIO_Dir(kClockMaster, 1, 0), kOk, "stopping the clock output") && ok;
  const auto deadline = Clock::now() + settleLimit;
  auto quietSince = Clock::now();
  std::vector<std::int64_t> last;
  while (ok && Clock::now() < deadline) {
    check.drainAll(ok);
    const auto counts = check.counts();
    if (counts != last) {
      last = counts;
      quietSince = Clock::now();
    } else if (allEqual(counts) && Clock::now() - quietSince >= kSettleQuiet) {
      break;
    }
    std::this_thread::sleep_for(kDrainPace);
  }
  for (std::int16_t id = 0; id < kGroupSize; ++id) {
    ok =
        context.expectEq(PELMOR_Ad_Stop(id), kOk, "unit " + std::to_string(id) + ": Ad_Stop") && ok;
  }
  check.drainAll(ok);
  outcome.ran = ok;
  outcome.counts = check.counts();
  outcome.compared = check.compared();
  outcome.misaligned = check.misaligned();
  outcome.outOfStep = check.ownFaults();
  return outcome;
}

}  // namespace

std::chrono::seconds groupRecordingTime() {
  const char* text = std::getenv("USBVM_GROUP_SECONDS");
  const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 5);
}

void groupOfEightOnOneClock(ScenarioContext& context, HostControl& control,
                            std::chrono::seconds duration) {
  GroupWiring wiring(context, control, kGroupSize);
  if (!wiring.ok()) return;
  const GroupOutcome outcome = recordGroup(context, duration, kSafetyNet, true);
  if (!outcome.ran) return;
  const std::int64_t rows = outcome.counts[kClockMaster];
  context.expect(allEqual(outcome.counts), "equal counts at the end: " + joined(outcome.counts));
  context.expect(outcome.compared == rows,
                 "every row compared across the units: " + std::to_string(outcome.compared) +
                     " of " + std::to_string(rows));
  context.expectEq(outcome.misaligned, 0, "misaligned rows");
  context.expectEq(outcome.outOfStep, 0, "rows out of step within a unit (lost or repeated)");
  // The clock reached the units: a second of it is 10,000 edges.
  context.expect(rows >= 1000, "only " + std::to_string(rows) + " rows");
  std::printf(
      "USBVM-INFO group of %d on unit %d's clock at %d us: %lld rows each in %.1f s "
      "(%lld compared, %lld misaligned, %lld out of step), counts %s\n",
      kGroupSize, kClockMaster, kClockPeriodNs / 1000, static_cast<long long>(rows),
      outcome.seconds, static_cast<long long>(outcome.compared),
      static_cast<long long>(outcome.misaligned), static_cast<long long>(outcome.outOfStep),
      joined(outcome.counts).c_str());
  std::fflush(stdout);
}

void groupWithAUnitLeftUnwired(ScenarioContext& context, HostControl& control) {
  // The last unit keeps its own 1 kHz external clock: it must show, not pass as aligned.
  GroupWiring wiring(context, control, kGroupSize - 1);
  if (!wiring.ok()) return;
  const GroupOutcome outcome =
      recordGroup(context, std::chrono::seconds(1), std::chrono::seconds(3), false);
  if (!outcome.ran) return;
  const auto& counts = outcome.counts;
  const std::vector<std::int64_t> wired(counts.begin(), counts.end() - 1);
  context.expect(allEqual(wired), "the wired units' counts are equal: " + joined(counts));
  context.expect(counts.back() != counts.front(),
                 "the unwired unit's count differs: " + joined(counts));
  context.expect(outcome.misaligned > 0 || outcome.outOfStep > 0,
                 "the unwired unit's rows show as misaligned");
  std::printf("USBVM-INFO group with unit %d unwired: counts %s, %lld misaligned\n", kGroupSize - 1,
              joined(counts).c_str(), static_cast<long long>(outcome.misaligned));
  std::fflush(stdout);
}

void identityOfEveryUnit(ScenarioContext& context) {
  // The guest kernel's own names for the units, from sysfs: "BUS-PORT[.PORT]" of each device
  // with a serial number, by that serial.
  std::map<std::string, std::string> pathOfSerial;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/usb/devices")) {
    if (readLine(entry.path() / "idVendor") != "0ba0") continue;
    const std::string serial = readLine(entry.path() / "serial");
    if (!serial.empty()) pathOfSerial[serial] = entry.path().filename().string();
  }
  std::set<std::string> locations;
  for (std::int16_t id = 0; id < PELMOR_DEVICE_COUNT; ++id) {
    const std::string unit = "unit " + std::to_string(id);
    PELMOR_UnitIdentity identity{};
    identity.size = sizeof identity;
    if (!context.expectEq(PELMOR_Unit_Identity(id, &identity), kOk, unit + ": Unit_Identity")) {
      continue;
    }
    // pelmor-redir numbers its units' serials by label: uK (device ID K-1 here) is RDR000K.
    char serial[16];
    std::snprintf(serial, sizeof serial, "RDR%04d", id + 1);
    context.expect(std::string(identity.serial) == serial,
                   unit + ": serial '" + identity.serial + "', want '" + serial + "'");
    const auto path = pathOfSerial.find(serial);
    const std::string want =
        path == pathOfSerial.end() ? "(no such device in sysfs)" : "usb " + path->second;
    context.expect(std::string(identity.location) == want,
                   unit + ": location '" + identity.location + "', want '" + want + "'");
    context.expectEq(identity.bcd_device, 0x0100, unit + ": bcd_device");
    context.expectEq(identity.duplicate_id, 0, unit + ": duplicate_id");
    locations.insert(identity.location);
    if (id == 0 || id == PELMOR_DEVICE_COUNT - 1) {
      std::printf("USBVM-INFO unit %d: location '%s', serial '%s', bcd_device %04x\n", id,
                  identity.location, identity.serial, identity.bcd_device);
    }
  }
  std::fflush(stdout);
  context.expectEq(locations.size(), std::size_t{PELMOR_DEVICE_COUNT}, "distinct locations");
  PELMOR_UnitIdentity identity{};
  identity.size = sizeof identity;
  context.expectEq(PELMOR_Unit_Identity(kGroupSize * 2, &identity), PELMOR_RESULT_PARAMETER,
                   "Unit_Identity of ID 16");
}

}  // namespace pelmor::usbvm
