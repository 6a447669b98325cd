// Faults armed on a unit, each for the next command it matches.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace pelmor::firmware {

enum class FaultKind : std::uint8_t {
  NoReply,            // the command takes effect, its reply is lost
  ShortReply,         // the reply is cut: one byte short, or to `amount` bytes
  StrayBytes,         // after the reply, one more IN message of `amount` bytes (1 if unset)
  Stall,              // the reply is lost and the IN pipe stalls until it is reset
  UnplugMidTransfer,  // the frame is taken, then the unit detaches before it replies
};

struct Fault {
  FaultKind kind = FaultKind::NoReply;
  char command = 0;                     // only this command letter; 0 for any command
  std::optional<std::uint32_t> amount;  // ShortReply: reply length; StrayBytes: byte count
};

// Owned by one UnitFirmware; same threading as its owner.
class FaultPlan {
 public:
  void arm(const Fault& fault) { armed_.push_back(fault); }
  // The oldest armed fault that matches `letter`, removed from the plan.
  std::optional<Fault> takeFor(char letter);
  std::size_t armedCount() const { return armed_.size(); }
  void clear() { armed_.clear(); }

 private:
  std::vector<Fault> armed_;
};

}  // namespace pelmor::firmware
