#include "unit_firmware.h"

#include <algorithm>
#include <cmath>

namespace pelmor::firmware {
namespace {

// Base ticks per range code, in picoseconds: sample clock (E) and clock output (F).
constexpr std::array<std::uint64_t, 5> kSampleTickPs{62'500, 250'000, 1'000'000, 4'000'000,
                                                     16'000'000};
constexpr std::array<std::uint64_t, 4> kClockOutputTickPs{125'000, 500'000, 2'000'000, 8'000'000};
// The sample clock at power-up: 1 ms (range 0, 16,000 ticks).
constexpr std::uint64_t kPowerUpSamplePeriodPs = 16'000 * kSampleTickPs[0];

std::vector<std::uint8_t> letterReply(char letter) {
  return {static_cast<std::uint8_t>(letter)};
}

}  // namespace

UnitFirmware::UnitFirmware(const SteadyClock& clock, const UnitSetup& setup)
    : clock_(clock),
      setup_(setup),
      powerUpNs_(clock.nowNs()),
      samplePeriodPs_(kPowerUpSamplePeriodPs) {}

OutResult UnitFirmware::writeOut(const std::uint8_t* bytes, std::size_t size) {
  if (!attached_) return {PipeStatus::NoDevice, 0};
  // A frame may be split over several writes or share one with others, because the framer keeps
  // its state between calls.
  for (std::size_t i = 0; i < size; ++i) {
    if (!framer_.push(bytes[i])) continue;
    const std::optional<Command> command = decodeCommand(framer_.text());
    if (!command) {
      answerUnacted(framer_.text());
      continue;
    }
    // Looked up only for frames that decode, so a malformed one does not use up an armed fault.
    // The unplug case has to return before execute, or the command would still take effect.
    const std::optional<Fault> fault = faults_.takeFor(command->letter);
    if (fault && fault->kind == FaultKind::UnplugMidTransfer) {
      attached_ = false;
      return {PipeStatus::Ok, static_cast<std::uint32_t>(i + 1)};
    }
    queueReply(execute(*command), fault);
  }
  return {PipeStatus::Ok, static_cast<std::uint32_t>(size)};
}

InResult UnitFirmware::readIn(std::uint32_t maxLength) {
  if (!attached_) return {PipeStatus::NoDevice, {}};
  // The stall test comes first, so it also hides replies queued earlier. An empty message counts
  // as waiting: a zero-length reply gives Ok with no data, not Pending.
  if (inStalled_) return {PipeStatus::Stalled, {}};
  if (replies_.empty()) return {PipeStatus::Pending, {}};
  bool overflowed = false;
  std::vector<std::uint8_t> data = replies_.take(maxLength, overflowed);
  return {overflowed ? PipeStatus::Overflow : PipeStatus::Ok, std::move(data)};
}

void UnitFirmware::resetInPipe() {
  inStalled_ = false;
  replies_.clear();
}

void UnitFirmware::answerUnacted(std::string_view text) {
  const std::optional<std::size_t> length = unactedReplyLength(text);
  if (!length) return;  // no command at all: no reply
  // A D the unit cannot act on hands out no sample words: its reply is zeros, as are those of
  // A, C and I; the one-byte replies carry their letter, as always.
  std::vector<std::uint8_t> reply(*length, 0);
  if (*length == 1 && text[0] != letter::kFetch) reply[0] = static_cast<std::uint8_t>(text[0]);
  replies_.push(std::move(reply));
}

void UnitFirmware::queueReply(std::vector<std::uint8_t> reply, const std::optional<Fault>& fault) {
  if (!fault) {
    replies_.push(std::move(reply));
    return;
  }
  switch (fault->kind) {
    case FaultKind::NoReply:
      break;
    case FaultKind::ShortReply: {
      // The amount can shorten a reply but not lengthen it: 10 on a 3-byte reply leaves 3. Unset,
      // 3 bytes become 2, and an empty reply stays empty instead of wrapping below zero.
      const std::size_t length = fault->amount
                                     ? std::min<std::size_t>(*fault->amount, reply.size())
                                     : reply.size() - std::min<std::size_t>(1, reply.size());
      reply.resize(length);
      replies_.push(std::move(reply));
      break;
    }
    case FaultKind::StrayBytes:
      replies_.push(std::move(reply));
      replies_.push(std::vector<std::uint8_t>(fault->amount.value_or(1), kStrayByte));
      break;
    case FaultKind::Stall:
      inStalled_ = true;
      break;
    case FaultKind::UnplugMidTransfer:
      break;  // handled before the command runs
  }
}

std::vector<std::uint8_t> UnitFirmware::execute(const Command& command) {
  const std::int64_t now = clock_.nowNs();
  switch (command.letter) {
    case letter::kIdentify:
      return {setup_.deviceId};
    case letter::kConvert:
      return convert(command.first);
    case letter::kStart:
      startAcquisition(command, now);
      return letterReply(letter::kStart);
    case letter::kStatus: {
      const FifoStatus status = fifoStatus();
      return {status.statusByte, static_cast<std::uint8_t>(status.words >> 8),
              static_cast<std::uint8_t>(status.words & 0xFF)};
    }
    case letter::kFetch: {
      acquisition_.catchUp(now, setup_.signals);
      std::vector<std::uint8_t> reply;
      acquisition_.takeWords(command.value / 2, reply);
      return reply;
    }
    case letter::kSampleClock:
      samplePeriodPs_ = (command.value + 1) * kSampleTickPs[command.first];
      if (!acquisition_.externalClock()) {
        acquisition_.changePeriod(now, setup_.signals, skewed(samplePeriodPs_));
      }
      return letterReply(letter::kSampleClock);
    case letter::kClockOutput:
      lines_.startClockOutput(now, skewed((command.value + 1) * kClockOutputTickPs[command.first]));
      if (linesChanged_) linesChanged_(now);
      return letterReply(letter::kClockOutput);
    case letter::kLineDirection:
      lines_.setDirection(command.first, command.second == 1);
      if (linesChanged_) linesChanged_(now);
      return letterReply(letter::kLineDirection);
    case letter::kLineLevel:
      lines_.setLatch(command.first, command.second == 1);
      if (linesChanged_) linesChanged_(now);
      return letterReply(letter::kLineLevel);
    case letter::kLineStatus:
      return lineStatus();
    case letter::kStop:
      acquisition_.stop(now, setup_.signals);
      return letterReply(letter::kStop);
    default:
      return {};
  }
}

std::vector<std::uint8_t> UnitFirmware::convert(int channel) {
  const double seconds = static_cast<double>(clock_.nowNs() - powerUpNs_) * 1e-9;
  // Each channel has its own index, which moves on by one per A, so polling one channel does not
  // shift the other's pattern.
  const std::uint16_t code = signalCode(setup_.signals[channel], conversions_[channel]++, seconds);
  return {static_cast<std::uint8_t>(kConversionHighBits | (code >> 8)),
          static_cast<std::uint8_t>(code & 0xFF)};
}

std::vector<std::uint8_t> UnitFirmware::lineStatus() {
  const std::int64_t now = clock_.nowNs();
  std::uint8_t levels = 0;
  for (int line = 0; line < 2; ++line) {
    if (lines_.level(line, now, setup_.inputHigh[line])) levels |= 1u << line;
  }
  return {levels, lines_.mode(0), lines_.mode(1)};
}

std::optional<std::int64_t> UnitFirmware::sampleTimeNs(std::uint64_t index) {
  acquisition_.catchUp(clock_.nowNs(), setup_.signals);
  return acquisition_.sampleTimeNs(index);
}

std::uint64_t UnitFirmware::samplesMade() {
  acquisition_.catchUp(clock_.nowNs(), setup_.signals);
  return acquisition_.samplesMade();
}

FifoStatus UnitFirmware::fifoStatus() {
  acquisition_.catchUp(clock_.nowNs(), setup_.signals);
  return {acquisition_.statusByte(), acquisition_.fifoWords()};
}

void UnitFirmware::setSignal(int channel, const AnalogSignal& signal) {
  // Has to come before the assignment, so that sample times already past are settled with the old
  // signal.
  acquisition_.catchUp(clock_.nowNs(), setup_.signals);
  setup_.signals[channel] = signal;
}

void UnitFirmware::startAcquisition(const Command& command, std::int64_t now) {
  const bool external = command.second == 1;
  if (external && clockWire_) {
    acquisition_.start(now, command.first, true, command.third, clockWire_->periodPs,
                       clockWire_->originNs);
  } else {
    acquisition_.start(now, command.first, external, command.third,
                       external ? externalPeriodPs() : skewed(samplePeriodPs_));
  }
}

void UnitFirmware::setSkewPpm(double ppm) {
  setup_.skewPpm = ppm;
  if (!acquisition_.externalClock()) {
    acquisition_.changePeriod(clock_.nowNs(), setup_.signals, skewed(samplePeriodPs_));
  }
}

std::uint64_t UnitFirmware::skewed(std::uint64_t periodPs) const {
  if (setup_.skewPpm == 0.0) return periodPs;
  const double stretched = static_cast<double>(periodPs) * (1.0 + setup_.skewPpm * 1e-6);
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(stretched)));
}

ClockEdges UnitFirmware::clockOutput() const {
  if (!attached_ || lines_.mode(1) != kLineClockOutput) return {};
  const DigitalLines::Edges edges = lines_.clockOutput();
  return {edges.originNs, edges.periodPs};
}

bool UnitFirmware::lineLevel(int line) const {
  return attached_ && lines_.level(line, clock_.nowNs(), setup_.inputHigh[line]);
}

void UnitFirmware::setClockWire(std::optional<ClockEdges> edges,
                                std::optional<std::int64_t> nowNs) {
  clockWire_ = edges;
  if (!acquisition_.externalClock()) return;
  const std::int64_t now = nowNs.value_or(clock_.nowNs());
  if (edges) {
    acquisition_.changeClock(now, setup_.signals, edges->periodPs, edges->originNs);
  } else {
    acquisition_.changePeriod(now, setup_.signals, externalPeriodPs());
  }
}

void UnitFirmware::setExternalClockHz(double hz) {
  setup_.externalClockHz = hz;
  if (acquisition_.externalClock() && !clockWire_) {
    acquisition_.changePeriod(clock_.nowNs(), setup_.signals, externalPeriodPs());
  }
}

void UnitFirmware::fireEdge(Edge edge, std::optional<std::int64_t> nowNs) {
  acquisition_.edge(nowNs.value_or(clock_.nowNs()), setup_.signals, edge);
}

bool UnitFirmware::forceOverrun() {
  return acquisition_.overrunNow(clock_.nowNs(), setup_.signals);
}

std::uint64_t UnitFirmware::externalPeriodPs() const {
  // Negated so that NaN counts as idle too. 1000 Hz gives 1,000,000,000 ps; the floor of 1 keeps a
  // very high rate from rounding to 0, the value for an idle input.
  if (!(setup_.externalClockHz > 0.0)) return 0;
  return std::max<std::uint64_t>(1, std::llround(1e12 / setup_.externalClockHz));
}

}  // namespace pelmor::firmware
