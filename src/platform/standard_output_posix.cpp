/*
 * Turns lost standard output into a message and a failing exit status. With SIGPIPE ignored, a
 * reader that went away shows as a write error instead of ending the process.
 */
#include "platform/standard_output_posix.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace crate {

void ignore_broken_pipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

std::string standard_output_failure() {
  // Cleared so that a value found later comes from these flushes.
  errno = 0;
  std::cout.flush();
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout.good();
  if (!failed) return {};
  // An error met earlier, with nothing left to write now, has no errno any more.
  return std::string("cannot write standard output: ") +
         (errno != 0 ? std::strerror(errno) : "an earlier write failed");
}

int exit_status_with_output(std::string_view program, int status) {
  const std::string lost = standard_output_failure();
  // A status that already tells of failure is kept, and the lost output goes unmentioned.
  if (lost.empty() || status != 0) return status;
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(), lost.c_str());
  return 1;
}

}  // namespace crate
