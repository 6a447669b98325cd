// The gadget's control loop on GadgetFS: presents the unit on the device controller, enables
// the bulk endpoints when the host configures it, and follows signals until told to end.
//
// Runs on the calling thread (which must be the process's only thread when it starts, so that
// the signals it takes over stay blocked everywhere else).
#pragma once

#include <iosfwd>

#include "gadget_options.h"

namespace pelmor::gadget {

// 0 when ended by SIGINT or SIGTERM, 1 when the controller cannot be set up. Prints on `out`,
// one line each, "ready" once the host has configured the unit the first time, and "silent" or
// "answering" once SIGUSR1 or SIGUSR2 has taken effect, so that scripts wait for them.
int runGadget(const GadgetOptions& options, std::ostream& out, std::ostream& log);

}  // namespace pelmor::gadget
