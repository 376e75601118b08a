// The host around crate-store bootstrap (bootstrap.h): the file read and
// checked before the line is touched; the speed from --speed, else the
// store's CTRL.MDM, else 9600 bit/s; the line of --line, else the store's
// COM1 found or published as the servers do it (a line that a running server
// holds is refused); what to type on the Model 100, a wait for Enter, the
// progress (a bar on a terminal, a line per line sent otherwise), and the
// line's settings put back at the end. SIGINT, SIGTERM, SIGHUP and SIGQUIT
// stop the sending; the line is put back first, then the program ends as the
// signal ends it.
#pragma once

#include <ostream>
#include <string>

#include "bootstrap.h"

namespace crate::store_tool {

// Runs bootstrap in the store directory (the current one) for the host file
// `file`. Results and progress go to out, "crate-store: ..." messages to err.
// Gives the exit status: 0 when the whole text was sent, 1 otherwise.
int run_bootstrap(const std::string& file, const BootstrapOptions& options, std::ostream& out, std::ostream& err);

}  // namespace crate::store_tool
