#include "simbus_standing.h"

#include <mutex>

namespace pelmor::usbkit {
namespace {

std::mutex g_guard;
SimbusState g_state;  // guarded by g_guard

}  // namespace

void recordSimbusState(SimbusStanding standing, std::string reason) {
  std::lock_guard hold(g_guard);
  g_state.standing = standing;
  g_state.reason = std::move(reason);
}

SimbusState simbusState() {
  std::lock_guard hold(g_guard);
  return g_state;
}

}  // namespace pelmor::usbkit
