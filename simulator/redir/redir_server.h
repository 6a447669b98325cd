// The pelmor-redir process: its units' connections and the control connection in one poll
// loop, until SIGINT or SIGTERM, or until the control connection closes.
#pragma once

#include <iosfwd>

#include "redir_options.h"

namespace pelmor::redir {

// Returns the exit status: 0 after a signal or the end of the control connection, 2 when a
// setup request (a wire) names a unit that is not there.
int serveRedir(const RedirOptions& options, std::ostream& out, std::ostream& err);

}  // namespace pelmor::redir
