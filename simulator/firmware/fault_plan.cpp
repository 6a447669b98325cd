/*
 * Hands out armed faults oldest first and removes each one taken, so one arming affects at most
 * one command.
 */
#include "fault_plan.h"

#include <algorithm>

namespace pelmor::firmware {

std::optional<Fault> FaultPlan::takeFor(char letter) {
  const auto it = std::find_if(armed_.begin(), armed_.end(), [letter](const Fault& fault) {
    return fault.command == 0 || fault.command == letter;
  });
  if (it == armed_.end()) return std::nullopt;
  Fault fault = *it;
  armed_.erase(it);
  return fault;
}

}  // namespace pelmor::firmware
