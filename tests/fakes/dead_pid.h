// The number of a process that has ended (and been reaped), so that nothing
// runs under it for now: what a program killed outright leaves in the names
// and records it wrote.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace crate::fakes {

inline pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace crate::fakes
