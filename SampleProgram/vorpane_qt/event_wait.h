// Runs the Qt event loop until a condition holds, for tools and tests that drive the real
// windows without a user: they wait on what the windows show, never on a fixed delay.
#pragma once

#include <functional>

namespace vorpane {

// Processes events until `done()` is true (true) or `deadlineMs` passes (false).
bool waitUntil(const std::function<bool()>& done, int deadlineMs = 20000);

}  // namespace vorpane
