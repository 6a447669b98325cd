// The text form of an analog signal, as the command line and the control commands take it:
// KIND[,KEY=VALUE]...  for example  sine,freq=50,amp=1.2  or  counter,start=100,step=-1.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "analog_signal.h"

namespace pelmor::sim {

// `channel` (0 CH1, 1 CH2) picks the defaults of unset keys. Empty, with `error` set, when the
// text names an unknown kind or key or a value that does not parse or lies out of range.
std::optional<firmware::AnalogSignal> parseSignal(std::string_view text, int channel,
                                                  std::string& error);

// The canonical text of a signal; parseSignal gives the signal back from it.
std::string formatSignal(const firmware::AnalogSignal& signal);

// One paragraph per kind with its keys and defaults, for the usage texts.
std::string_view signalSyntaxHelp();

}  // namespace pelmor::sim
