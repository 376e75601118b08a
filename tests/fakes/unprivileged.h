// Runs a piece of a test as a user without privileges, so that file
// permissions hold as they do for an ordinary user (root may open any file).
//
// The piece runs in a forked child: when the tests run as root, the child
// first gives the current directory to the user "nobody" and becomes that
// user; otherwise it runs as the current user. The child's report comes back
// as a text; gtest assertions must stay in the parent.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

namespace crate::fakes {

inline constexpr const char* UNPRIVILEGED_USER = "nobody";
inline constexpr int NO_UNPRIVILEGED_USER = 77;  // the child's exit status then

// The report of body, run as an unprivileged user; nullopt when no such user
// can be had (the test then skips). A child that does not end normally
// reports "(the child ended abnormally)".
inline std::optional<std::string> run_unprivileged(const std::function<std::string()>& body) {
  int report_pipe[2];
  if (::pipe(report_pipe) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report_pipe[0]);
    ::close(report_pipe[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(report_pipe[0]);
    if (::geteuid() == 0) {
      const passwd* const user = ::getpwnam(UNPRIVILEGED_USER);
      if (user == nullptr || user->pw_uid == 0 || ::chown(".", user->pw_uid, user->pw_gid) != 0 ||
          ::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0 ||
          ::geteuid() == 0) {
        ::_exit(NO_UNPRIVILEGED_USER);
      }
    }
    // An exception must not carry the child back into the test runner.
    std::string report;
    try {
      report = body();
    } catch (...) {
      ::_exit(1);
    }
    std::size_t written = 0;
    while (written < report.size()) {
      const ssize_t n = ::write(report_pipe[1], report.data() + written, report.size() - written);
      if (n <= 0) ::_exit(1);
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(report_pipe[1]);
  std::string report;
  char chunk[512];
  for (ssize_t n; (n = ::read(report_pipe[0], chunk, sizeof chunk)) != 0;) {
    if (n > 0) report.append(chunk, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  ::close(report_pipe[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == NO_UNPRIVILEGED_USER) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(the child ended abnormally)";
  return report;
}

}  // namespace crate::fakes
