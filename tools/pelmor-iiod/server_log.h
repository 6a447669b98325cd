// One line at a time on standard error (the journal under systemd), from any thread.
#pragma once

#include <string_view>

namespace pelmor::iiod {

void logLine(std::string_view text);

// Lines that only --verbose shows (each connection and command).
void setVerbose(bool verbose);
void logVerbose(std::string_view text);

}  // namespace pelmor::iiod
