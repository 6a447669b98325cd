// One emulated unit as its firmware behaves on the wire: command frames in on the OUT pipe,
// reply messages out on the IN pipe, sampling against a steady clock.
//
// Not thread-safe: one thread at a time drives a unit (the simulator's event loop, or a test).
// The clock is borrowed and must outlive the unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "acquisition.h"
#include "command_decoder.h"
#include "command_framer.h"
#include "digital_lines.h"
#include "fault_plan.h"
#include "reply_queue.h"
#include "steady_clock.h"
#include "unit_setup.h"

namespace pelmor::firmware {

enum class PipeStatus : std::uint8_t {
  Ok,
  Pending,   // IN: nothing to read yet; the host waits (its time-out, not the unit's)
  Stalled,   // IN: halted until the host resets the pipe
  NoDevice,  // the unit has been unplugged
  Overflow,  // IN: the reply was longer than asked; the read got what it asked for
};

struct OutResult {
  PipeStatus status = PipeStatus::Ok;
  std::uint32_t taken = 0;  // bytes the unit took
};

struct InResult {
  PipeStatus status = PipeStatus::Ok;
  std::vector<std::uint8_t> data;  // with Ok: the bytes read, possibly none
};

struct FifoStatus {
  std::uint8_t statusByte = kStatusStopped;  // as command C reports it
  std::size_t words = 0;
};

// The bytes of a StrayBytes fault; the 1-byte replies carry their command letter instead.
inline constexpr std::uint8_t kStrayByte = 0xEE;
// Set in the top four bits of an A reply, which hosts must mask off.
inline constexpr std::uint8_t kConversionHighBits = 0xA0;

// The rising edges of a clock that runs on its own: at originNs + k * periodPs, k >= 0.
// Period 0: no edges at all.
struct ClockEdges {
  std::int64_t originNs = 0;
  std::uint64_t periodPs = 0;
  friend bool operator==(const ClockEdges&, const ClockEdges&) = default;
};

class UnitFirmware {
 public:
  UnitFirmware(const SteadyClock& clock, const UnitSetup& setup);

  // The host's side of the two bulk pipes.
  OutResult writeOut(const std::uint8_t* bytes, std::size_t size);
  // At most one reply message, at most `maxLength` bytes of it; the rest stays queued.
  InResult readIn(std::uint32_t maxLength);
  // Clears a stall and the replies waiting in the IN pipe.
  void resetInPipe();
  // Forgets a partial command frame.
  void resetOutPipe() { framer_.reset(); }
  bool attached() const { return attached_; }
  bool inStalled() const { return inStalled_; }
  bool replyWaiting() const { return !replies_.empty(); }

  // The outside world, as the simulator's control changes it.
  const UnitSetup& setup() const { return setup_; }
  void setSignal(int channel, const AnalogSignal& signal);
  void setInputLevel(int line, bool high) { setup_.inputHigh[line] = high; }
  void setExternalClockHz(double hz);
  // An edge on the external-trigger input, at `nowNs` (empty: the clock's now).
  void fireEdge(Edge edge, std::optional<std::int64_t> nowNs = {});
  void armFault(const Fault& fault) { faults_.arm(fault); }
  std::size_t armedFaults() const { return faults_.armedCount(); }
  // Ends a running acquisition as an overrun now; false when none runs.
  bool forceOverrun();
  void setSkewPpm(double ppm);

  // The wiring between units, as the simulator's control sets it. What D1 puts out now as a
  // clock: period 0 when D1 carries no clock output or the unit is detached.
  ClockEdges clockOutput() const;
  // What D0 drives now (its input level while it is an input).
  bool lineLevel(int line) const;
  // The external clock input wired to another unit's clock output, whose edges are `edges`
  // from now on; nullopt unwires it (back to the input's own rate, setup().externalClockHz).
  // An acquisition on the external clock follows at once: the samples due so far are made on
  // the old clock, the coming ones on the new.
  // `nowNs` is the moment of the change (the command on the other unit that made it), so that
  // every unit wired to one output follows it at the same instant; empty: the clock's now.
  void setClockWire(std::optional<ClockEdges> edges, std::optional<std::int64_t> nowNs = {});
  bool clockWired() const { return clockWire_.has_value(); }
  // Called (on the same thread) after a command changed D0 or D1: direction, latch or clock
  // output, with the moment of that command. The owner passes the change on to the units wired
  // to them.
  void setLinesChanged(std::function<void(std::int64_t nowNs)> listener) {
    linesChanged_ = std::move(listener);
  }
  // The unit is pulled out: from now on every transfer answers NoDevice.
  void detach() { attached_ = false; }

  FifoStatus fifoStatus();
  // When sample `index` of the current or last acquisition (0 = the first it made) was taken,
  // on the unit's clock; the samples due by now are made first. Empty for a sample not taken.
  std::optional<std::int64_t> sampleTimeNs(std::uint64_t index);
  // Samples the current or last acquisition has made, those due by now included.
  std::uint64_t samplesMade();

 private:
  std::vector<std::uint8_t> execute(const Command& command);
  // Answers a frame the unit does not act on (bad digits, wrong length) with its command's
  // reply length, or not at all when it names no command.
  void answerUnacted(std::string_view text);
  std::vector<std::uint8_t> convert(int channel);
  std::vector<std::uint8_t> lineStatus();
  void queueReply(std::vector<std::uint8_t> reply, const std::optional<Fault>& fault);
  std::uint64_t externalPeriodPs() const;
  // A period of the unit's own oscillator, stretched by its skew.
  std::uint64_t skewed(std::uint64_t periodPs) const;
  void startAcquisition(const Command& command, std::int64_t now);

  const SteadyClock& clock_;
  UnitSetup setup_;
  const std::int64_t powerUpNs_;
  bool attached_ = true;
  bool inStalled_ = false;
  CommandFramer framer_;
  ReplyQueue replies_;
  FaultPlan faults_;
  Acquisition acquisition_;
  DigitalLines lines_;
  std::uint64_t samplePeriodPs_;                    // last E, applied at B
  std::array<std::uint64_t, 2> conversions_{0, 0};  // A per channel, the pattern index n
  std::optional<ClockEdges> clockWire_;
  std::function<void(std::int64_t)> linesChanged_;
};

}  // namespace pelmor::firmware
