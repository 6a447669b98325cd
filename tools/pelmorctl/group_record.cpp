#include "group_record.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <thread>

#include "arguments.h"
#include "group_recording.h"
#include "library_session.h"
#include "pelmordrv.h"
#include "result_text.h"
#include "stop_request.h"
#include "unit_access.h"

namespace pelmorctl {
namespace {

using pelmor::files::GroupDescription;
using pelmor::files::GroupWriter;
using pelmor::files::RecordingDescription;
using pelmor::files::RecordingFormat;

constexpr int kDrainIntervalMs = 100;
constexpr std::int32_t kDrainPairs = 65536;
// Once the clock is stopped: how long every unit's count must hold still, equal to the others',
// before the units are stopped (many of a worker's 10 ms polls), and how long to wait at most
// for that.
constexpr std::chrono::milliseconds kSettleQuiet{200};
constexpr std::chrono::milliseconds kSettleLimit{2000};
constexpr std::chrono::milliseconds kSettleDrainInterval{10};

std::vector<std::int16_t> parseIds(std::string_view text) {
  std::vector<std::int16_t> ids;
  std::set<std::int16_t> seen;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::int16_t id = parseDeviceId(text.substr(0, comma));
    if (!seen.insert(id).second) {
      throw UsageError("device ID " + std::to_string(id) + " is named twice");
    }
    ids.push_back(id);
    if (comma == std::string_view::npos) return ids;
    text = text.substr(comma + 1);
  }
}

// One unit of the group: what its drains gave that is not in the file yet.
struct Member {
  std::int16_t id = 0;
  std::vector<std::int16_t> ch1;
  std::vector<std::int16_t> ch2;
  std::int64_t received = 0;  // every sample drained since the start
};

// Drains everything the library holds for the unit into its queue. The library's result.
int drainMember(Member& member, std::vector<std::int16_t>& ch1, std::vector<std::int16_t>& ch2) {
  for (;;) {
    std::int32_t count = kDrainPairs;
    if (const int code = PELMOR_Get_Data(member.id, ch1.data(), ch2.data(), &count); code != 0) {
      return code;
    }
    member.ch1.insert(member.ch1.end(), ch1.begin(), ch1.begin() + count);
    member.ch2.insert(member.ch2.end(), ch2.begin(), ch2.begin() + count);
    member.received += count;
    if (count < kDrainPairs) return 0;
  }
}

// Why a unit's recording ended before it was stopped, from the library's state.
std::string endCauseOf(std::int16_t id, std::uint8_t state) {
  const std::string unit = "unit " + std::to_string(id);
  if (PELMOR_Chk(id) != 0) return unit + " went away during the group recording";
  if (state == PELMOR_STATE_FULL) return "the ring of " + unit + " filled";
  if (state == PELMOR_STATE_ORDER_ERROR) {
    return "the two channels' samples of " + unit + " came out of order";
  }
  return "the recording on " + unit +
         " ended by itself (its sample memory overran, a reply was lost, or it was removed)";
}

class GroupRun {
 public:
  explicit GroupRun(const GroupOptions& options)
      : options_(options), drain1_(kDrainPairs), drain2_(kDrainPairs) {
    for (std::int16_t id : options.deviceIds) {
      Member member;
      member.id = id;
      members_.push_back(std::move(member));
    }
  }

  int run() {
    LibrarySession session;
    for (const Member& member : members_) {
      if (!unitPresent(member.id)) return kExitFailure;
    }
    installStopHandlers();
    // The trigger line rests at the level its edge leaves: low for a rising edge.
    if (options_.triggerFrom) {
      const std::uint8_t rest = options_.triggerType == PELMOR_TRIGGER_EXT_DOWN_EDGE ? 1 : 0;
      int code = PELMOR_DIO_Out(*options_.triggerFrom, 0, rest);
      if (code == 0) code = PELMOR_DIO_Dir(*options_.triggerFrom, 0, 1);
      if (code != 0) {
        return reportFailure(
            "making D0 of unit " + std::to_string(*options_.triggerFrom) + " the trigger output",
            code);
      }
    }
    // Every unit armed on its external clock before the first edge. With the soft trigger each
    // fires at the first sample it will take: sample 0 of every unit is the clock output's first
    // edge. With the external trigger each fires on the sample its input marks, the same edge
    // on every unit wired to one trigger line, with the same history before it.
    for (std::size_t i = 0; i < members_.size(); ++i) {
      const std::int16_t id = members_[i].id;
      const bool soft = options_.triggerType == PELMOR_TRIGGER_SOFT;
      int code = PELMOR_Trigger_Set(id, options_.triggerType, 0, 0, soft ? 0 : options_.preTrigger);
      if (code == 0) code = PELMOR_Ad_Start(id, options_.channelMode, 0, 0);
      if (code == 0 && soft) code = PELMOR_SoftTrigger(id);
      if (code != 0) {
        stopUnits(i + 1);
        releaseTriggerLine();
        return reportFailure("starting the recording on unit " + std::to_string(id), code);
      }
    }
    std::string error;
    writer_ = pelmor::files::createGroupWriter(options_.format, options_.outputPath, description(),
                                               error);
    if (!writer_) {
      stopUnits(members_.size());
      releaseTriggerLine();
      std::fprintf(stderr, "pelmorctl: cannot create %s: %s\n", files().c_str(), error.c_str());
      return kExitFailure;
    }
    if (const int code = PELMOR_ExtTimer_Set(options_.clockFrom, options_.periodNs); code != 0) {
      stopUnits(members_.size());
      releaseTriggerLine();
      writer_->finish(finalDescription("the clock output could not be started"));
      return reportFailure(
          "starting the clock output on unit " + std::to_string(options_.clockFrom), code);
    }
    clockStarted_ = std::chrono::steady_clock::now();
    const std::string cause = drainUntilEnd();
    return finishRun(cause);
  }

 private:
  GroupDescription description() const {
    GroupDescription group;
    group.clockFrom = options_.clockFrom;
    for (const Member& member : members_) {
      RecordingDescription unit;
      unit.unitId = member.id;
      unit.ch1 = options_.channelMode != PELMOR_CH2;
      unit.ch2 = options_.channelMode != PELMOR_CH1;
      unit.requestedPeriodNs = 0;
      unit.actualPeriodNs = PELMOR_ExtTimer(options_.periodNs);
      unit.triggerType = pelmor::files::triggerTypeName(options_.triggerType);
      unit.preTriggerSamples =
          options_.triggerType == PELMOR_TRIGGER_SOFT ? 0 : options_.preTrigger;
      if (options_.triggerType == PELMOR_TRIGGER_SOFT) {
        unit.triggerSampleIndex = 0;
      } else if (triggerIndex_) {
        unit.triggerSampleIndex = *triggerIndex_;
      }
      unit.writtenBy = "pelmorctl";
      group.units.push_back(unit);
    }
    return group;
  }
  // The file or files the group goes to, for messages.
  std::string files() const {
    return pelmor::files::groupFilesText(options_.format, options_.outputPath, description());
  }
  GroupDescription finalDescription(std::string cause) const {
    GroupDescription group = description();
    group.endCause = std::move(cause);
    group.sampleCount = writer_ ? writer_->samples() : 0;
    return group;
  }

  std::int64_t limitLeft() const {
    return options_.samples ? *options_.samples - writer_->samples() : INT64_MAX;
  }

  // Writes the rows that every unit has given, up to the limit. False when the file failed.
  bool writeCommonRows() {
    std::size_t common = members_.front().ch1.size();
    for (const Member& member : members_) common = std::min(common, member.ch1.size());
    const auto rows = static_cast<std::size_t>(
        std::clamp<std::int64_t>(limitLeft(), 0, static_cast<std::int64_t>(common)));
    if (rows > 0) {
      std::vector<const std::int16_t*> columns;
      for (const Member& member : members_) {
        if (options_.channelMode != PELMOR_CH2) columns.push_back(member.ch1.data());
        if (options_.channelMode != PELMOR_CH1) columns.push_back(member.ch2.data());
      }
      if (!writer_->append(columns, static_cast<std::int64_t>(rows))) return false;
    }
    // What is written, and what is past the limit, leaves the queues.
    const std::size_t drop = limitLeft() <= 0 ? SIZE_MAX : rows;
    for (Member& member : members_) {
      const std::size_t n = std::min(drop, member.ch1.size());
      member.ch1.erase(member.ch1.begin(), member.ch1.begin() + static_cast<std::ptrdiff_t>(n));
      member.ch2.erase(member.ch2.begin(), member.ch2.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return true;
  }

  // How far the units may be apart between two drains: more than what their workers and this
  // loop can hold up (a second of samples) means that one does not see the same edges.
  std::int64_t allowedLag() const {
    return std::max<std::int64_t>(4096, 1'000'000'000LL / std::max(options_.periodNs, 1));
  }

  // Drains until the limit, a stop request, a unit's end or a lagging unit; the end's cause
  // (empty for the limit or a stop request).
  std::string drainUntilEnd() {
    for (;;) {
      waitUnlessStopped(kDrainIntervalMs);
      if (stopRequested()) return {};
      if (const int code = fireTriggerWhenDue(); code != 0) {
        return "driving the trigger edge on D0 of unit " + std::to_string(*options_.triggerFrom) +
               " failed: " + resultText(code);
      }
      for (Member& member : members_) {
        std::uint8_t state = 0;
        std::int32_t ready = 0;
        int code = PELMOR_Get_Status(member.id, &state, &ready);
        if (code == 0) code = drainMember(member, drain1_, drain2_);
        if (code != 0)
          return "reading unit " + std::to_string(member.id) + " failed: " + resultText(code);
        if (state != PELMOR_STATE_ARMED && state != PELMOR_STATE_TRIGGERED) {
          return endCauseOf(member.id, state);
        }
      }
      if (!writeCommonRows()) return {};
      if (limitLeft() <= 0) return {};
      const auto [low, high] = std::minmax_element(
          members_.begin(), members_.end(),
          [](const Member& a, const Member& b) { return a.received < b.received; });
      if (high->received - low->received > allowedLag()) {
        if (low->received == 0 && options_.triggerType != PELMOR_TRIGGER_SOFT) {
          untriggered_ = true;
          return untriggered();
        }
        misaligned_ = true;
        return misalignment();
      }
      showProgress();
    }
  }

  // Names the units whose count is further from the clock unit's than the allowed lag. A
  // misaligned recording stops without waiting for every worker's last fetch, so units on the
  // clock may differ from it by what a worker had not fetched yet; such small differences are
  // named only when no unit is that far off.
  std::string misalignment() const {
    const Member& master = *std::find_if(members_.begin(), members_.end(), [&](const Member& m) {
      return m.id == options_.clockFrom;
    });
    const auto farFromMaster = [&](const Member& member) {
      return std::llabs(member.received - master.received) > allowedLag();
    };
    const bool anyFar = std::any_of(members_.begin(), members_.end(), farFromMaster);
    std::string text;
    for (const Member& member : members_) {
      if (member.received == master.received || (anyFar && !farFromMaster(member))) continue;
      text += (text.empty() ? "" : "; ") + std::string("unit ") + std::to_string(member.id) +
              " took " + std::to_string(member.received) + " samples where unit " +
              std::to_string(master.id) + " took " + std::to_string(master.received);
    }
    return "the units are not on one clock (" + text +
           "): is every unit's external clock input wired to D1 of unit " +
           std::to_string(master.id) + "?";
  }

  // The units that have handed out nothing while others have: their trigger did not fire.
  std::string untriggered() const {
    std::string units;
    for (const Member& member : members_) {
      if (member.received == 0) {
        units += (units.empty() ? "unit " : ", unit ") + std::to_string(member.id);
      }
    }
    const std::string source = options_.triggerFrom
                                   ? "D0 of unit " + std::to_string(*options_.triggerFrom)
                                   : std::string("the trigger line");
    return units +
           " saw no trigger edge where the others did: is every unit's external "
           "trigger input wired to " +
           source + "?";
  }

  // Drives the edge on the trigger unit's D0 once every unit holds its pre-trigger history: a
  // unit does not look for its trigger in the first pre-trigger samples it takes. The first
  // sample comes one period after the clock output started; two periods more and 20 ms leave
  // room for the call's own way to the unit. The library's result.
  int fireTriggerWhenDue() {
    if (!options_.triggerFrom || triggerFired_) return 0;
    const auto due = clockStarted_ +
                     std::chrono::nanoseconds(static_cast<std::int64_t>(options_.preTrigger + 3) *
                                              options_.periodNs) +
                     std::chrono::milliseconds(20);
    if (std::chrono::steady_clock::now() < due) return 0;
    triggerFired_ = true;
    const std::uint8_t level = options_.triggerType == PELMOR_TRIGGER_EXT_DOWN_EDGE ? 0 : 1;
    return PELMOR_DIO_Out(*options_.triggerFrom, 0, level);
  }

  // The trigger unit's D0 an input again.
  void releaseTriggerLine() const {
    if (options_.triggerFrom) PELMOR_DIO_Dir(*options_.triggerFrom, 0, 0);
  }

  void showProgress() const {
    if (progress_) {
      std::fprintf(stderr, "\r%lld samples of %zu units written   ",
                   static_cast<long long>(writer_->samples()), members_.size());
    }
  }

  // Drains every unit until all have given the same count and it has held still for
  // kSettleQuiet, or kSettleLimit has passed. False when a drain failed.
  bool drainUntilSettled() {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kSettleLimit;
    auto quietSince = Clock::now();
    std::vector<std::int64_t> last;
    for (;;) {
      std::vector<std::int64_t> counts;
      for (Member& member : members_) {
        if (drainMember(member, drain1_, drain2_) != 0) return false;
        counts.push_back(member.received);
      }
      const auto now = Clock::now();
      if (counts != last) {
        last = std::move(counts);
        quietSince = now;
      } else if (std::adjacent_find(last.begin(), last.end(), std::not_equal_to<>()) ==
                     last.end() &&
                 now - quietSince >= kSettleQuiet) {
        return true;
      }
      if (now >= deadline) return true;
      std::this_thread::sleep_for(kSettleDrainInterval);
    }
  }

  // Stops the clock first (D1 an input again ends the clock output), then every unit, so that
  // every unit holds the same samples; then drains and checks that they do. A unit's samples
  // reach the library only at its worker's next poll, and a stopped unit's FIFO is not read
  // again: the units stop once every worker has fetched what its unit took up to the last edge.
  int finishRun(std::string cause) {
    if (progress_) std::fputc('\n', stderr);
    const int clockCode = PELMOR_DIO_Dir(options_.clockFrom, 1, 0);
    bool drained = true;
    if (clockCode == 0 && cause.empty() && !misaligned_) drained = drainUntilSettled();
    stopUnits(members_.size());
    for (Member& member : members_) {
      if (drainMember(member, drain1_, drain2_) != 0) drained = false;
    }
    releaseTriggerLine();
    if (options_.triggerType != PELMOR_TRIGGER_SOFT) {
      PELMOR_RecordingInfo info{};
      info.size = sizeof info;
      if (PELMOR_Recording_Info(options_.clockFrom, &info) == 0 && info.trigger_index >= 0) {
        triggerIndex_ = info.trigger_index;
      }
    }
    // A unit that never fired hands out its history up to the stop, which lines up with
    // nothing the others gave: no more rows are written.
    const bool written = writer_->errorText().empty() && (untriggered_ || writeCommonRows());
    if (misaligned_) cause = misalignment();  // with every unit's final count
    if (cause.empty() && drained) {
      std::int64_t expected = -1;
      for (const Member& member : members_) {
        if (member.id == options_.clockFrom) expected = member.received;
      }
      for (const Member& member : members_) {
        if (member.received != expected) {
          cause = misalignment();
          break;
        }
      }
    }
    if (cause.empty() && clockCode != 0) {
      cause = "stopping the clock output failed: " + resultText(clockCode);
    }
    const bool finished = writer_->finish(finalDescription(cause.empty() ? "stopped" : cause));
    const long long rows = writer_->samples();
    if (!written || !finished) {
      std::fprintf(stderr, "pelmorctl: writing %s failed: %s; it holds the first %lld samples\n",
                   files().c_str(), writer_->errorText().c_str(), rows);
      return kExitFailure;
    }
    if (!cause.empty()) {
      std::fprintf(stderr, "pelmorctl: %s; the %lld samples that every unit gave are in %s\n",
                   cause.c_str(), rows, files().c_str());
      return kExitFailure;
    }
    std::fprintf(stderr, "%lld samples of %zu units written to %s\n", rows, members_.size(),
                 files().c_str());
    return kExitOk;
  }

  void stopUnits(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) PELMOR_Ad_Stop(members_[i].id);
  }

  const GroupOptions& options_;
  std::vector<Member> members_;
  std::vector<std::int16_t> drain1_;
  std::vector<std::int16_t> drain2_;
  std::unique_ptr<GroupWriter> writer_;
  bool progress_ = isatty(2) == 1;
  bool misaligned_ = false;
  std::chrono::steady_clock::time_point clockStarted_{};
  bool triggerFired_ = false;
  bool untriggered_ = false;                  // a unit's trigger did not fire where the others' did
  std::optional<std::int64_t> triggerIndex_;  // the row of the trigger sample, once known
};

}  // namespace

bool isGroupRecord(const std::vector<std::string>& args) {
  // The options of record that take a value in the next argument: "--channels 1,2" names no
  // group.
  static const std::set<std::string_view> kTakeValues{
      "-o",        "--output",      "--format",      "--trigger",  "--trigger-channel",
      "--level",   "--hysteresis",  "--pre-trigger", "--channels", "--period",
      "--samples", "--trigger-from"};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--shared-clock" || arg.starts_with("--shared-clock=")) return true;
    if (arg.starts_with("-")) {
      if (kTakeValues.contains(arg)) ++i;
      continue;
    }
    if (arg.find(',') != std::string::npos) return true;
  }
  return false;
}

GroupOptions parseGroupOptions(const std::vector<std::string>& args) {
  GroupOptions options;
  std::optional<std::string_view> ids;
  std::optional<std::int16_t> clockFrom;
  std::optional<std::string_view> format;
  bool periodGiven = false;
  std::optional<std::string_view> trigger;
  std::optional<std::int64_t> preTrigger;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> inlineValue;
    if (name.starts_with("--") && name.find('=') != std::string_view::npos) {
      inlineValue = name.substr(name.find('=') + 1);
      name = name.substr(0, name.find('='));
    }
    const auto value = [&]() -> std::string_view {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw UsageError("option " + std::string(name) + " needs a value");
      return args[++i];
    };
    if (name == "-o" || name == "--output") {
      options.outputPath = std::string(value());
      if (options.outputPath.empty()) throw UsageError("empty output file name");
    } else if (name == "--format") {
      format = value();
    } else if (name == "--shared-clock") {
      clockFrom = parseDeviceId(value());
    } else if (name == "--period") {
      options.periodNs = parsePeriodNs(value(), "period");
      periodGiven = true;
    } else if (name == "--channels") {
      const std::string_view text = value();
      if (text == "1") {
        options.channelMode = PELMOR_CH1;
      } else if (text == "2") {
        options.channelMode = PELMOR_CH2;
      } else if (text == "1,2" || text == "2,1") {
        options.channelMode = PELMOR_CH1_CH2;
      } else {
        throw UsageError("channels '" + std::string(text) + "': must be 1, 2 or 1,2");
      }
    } else if (name == "--samples") {
      options.samples = parseInteger(value(), 1, 1'000'000'000'000, "samples");
    } else if (name == "--trigger") {
      const std::string_view text = value();
      trigger = text == "external" ? std::string_view("ext-rising") : text;
    } else if (name == "--trigger-from") {
      options.triggerFrom = parseDeviceId(value());
    } else if (name == "--pre-trigger") {
      preTrigger = parseInteger(value(), 0, 1'048'576, "pre-trigger");
    } else if (!name.starts_with("-") && !ids) {
      ids = name;
    } else {
      throw UsageError("a group recording takes no '" + std::string(name) +
                       "' (see record --help)");
    }
  }
  if (!ids) throw UsageError("record needs the device IDs of the group");
  options.deviceIds = parseIds(*ids);
  if (!clockFrom) throw UsageError("a group recording needs --shared-clock ID");
  if (std::find(options.deviceIds.begin(), options.deviceIds.end(), *clockFrom) ==
      options.deviceIds.end()) {
    throw UsageError(
        "the --shared-clock unit must be one of the group (its D1 feeds its own "
        "external clock input too)");
  }
  options.clockFrom = *clockFrom;
  if (!periodGiven) throw UsageError("a group recording needs --period (of the clock output)");
  const std::int32_t min = options.channelMode == PELMOR_CH1_CH2 ? 100000 : 50000;
  if (options.periodNs < min || options.periodNs > 500'000'000 ||
      PELMOR_ExtTimer(options.periodNs) == 0.0) {
    throw UsageError(options.channelMode == PELMOR_CH1_CH2
                         ? "period must be 100 us ... 500 ms when recording two channels"
                         : "period must be 50 us ... 500 ms");
  }
  if (trigger) {
    const auto type = std::find_if(std::begin(pelmor::files::kTriggerTypeNames),
                                   std::end(pelmor::files::kTriggerTypeNames),
                                   [&](const char* known) { return *trigger == known; });
    const auto number = type - std::begin(pelmor::files::kTriggerTypeNames);
    if (number > PELMOR_TRIGGER_EXT_EDGE) {
      throw UsageError(
          "a group is triggered by soft or an external edge (external, ext-rising, "
          "ext-falling, ext-edge): one edge wired to every unit, not '" +
          std::string(*trigger) + "'");
    }
    options.triggerType = static_cast<std::uint8_t>(number);
  }
  if (options.triggerFrom) {
    if (options.triggerType == PELMOR_TRIGGER_SOFT) {
      throw UsageError("--trigger-from drives an external trigger edge: give --trigger external");
    }
    if (std::find(options.deviceIds.begin(), options.deviceIds.end(), *options.triggerFrom) ==
        options.deviceIds.end()) {
      throw UsageError("the --trigger-from unit must be one of the group");
    }
  }
  if (preTrigger) {
    if (options.triggerType == PELMOR_TRIGGER_SOFT) {
      throw UsageError("--pre-trigger needs an external trigger (--trigger external)");
    }
    options.preTrigger = static_cast<std::int32_t>(*preTrigger);
  }
  if (options.outputPath.empty()) throw UsageError("record needs --output FILE");
  const auto chosen = format ? pelmor::files::formatFromName(*format)
                             : pelmor::files::formatFromPath(options.outputPath);
  if (!chosen) {
    throw UsageError(
        "a group recording is written as csv, h5, sr or dat (a name ending in .csv, .h5, .sr or "
        ".dat, or --format)");
  }
  options.format = *chosen;
  return options;
}

int runGroupRecord(const std::vector<std::string>& args) {
  const GroupOptions options = parseGroupOptions(args);
  GroupRun run(options);
  return run.run();
}

}  // namespace pelmorctl
