// The control language of pelmor-redir: one line per request, one line per reply ("ok" or
// "error: WHY"). QEMU carries it from a guest's serial port, so a test in the guest can plug,
// unplug, silence and wire the units it drives, and set their signals.
#pragma once

#include <string>
#include <string_view>

#include "unit_ports.h"

namespace pelmor::redir {

// Runs one request (without its line end) against `ports`; returns the reply line.
std::string runControlLine(UnitPorts& ports, std::string_view line);

}  // namespace pelmor::redir
