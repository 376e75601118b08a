/*
 * Tests for a process with signal 0, which delivers nothing.
 */
#include "platform/process_posix.h"

#include <signal.h>

#include <cerrno>

namespace crate {

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace crate
