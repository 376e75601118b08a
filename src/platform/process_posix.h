// Whether the process of a number that CRATE left in a directory (a
// temporary file's writer, the server of a published link) still runs. The
// numbers are read back from their text with process_number
// (server_entry_names.h).
#pragma once

#include <sys/types.h>

#include "platform/server_entry_names.h"

namespace crate {

// True only when no process of that number exists (one that runs under
// another user still counts as running).
bool process_gone(pid_t pid);

}  // namespace crate
