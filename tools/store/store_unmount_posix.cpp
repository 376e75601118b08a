// crate-store umount: fusermount3 -u, which a user may run on a mount of
// their own; root without it unmounts directly.
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "store_mount.h"

// Runs the FUSE helper in a child process and waits for it, falling back to a direct umount2 only
// when the helper cannot be started.
extern char** environ;

namespace crate::store_tool {

int run_unmount(const std::string& mount_point, std::ostream& err) {
  std::string program = "fusermount3";
  std::string flag = "-u";
  // The argument array needs writable char pointers, so the const path is copied.
  std::string point = mount_point;
  char* const arguments[] = {program.data(), flag.data(), point.data(), nullptr};
  pid_t child = -1;
  // posix_spawnp returns its error number instead of setting errno, so the value survives umount2
  // for the final message.
  const int spawned = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, arguments, environ);
  if (spawned == 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal counts as failure too.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
    err << "crate-store: " << mount_point << " was not unmounted (fusermount3 -u failed)\n";
    return 1;
  }
  if (::umount2(mount_point.c_str(), 0) == 0) return 0;
  err << "crate-store: cannot unmount " << mount_point << ": " << std::strerror(errno)
      << " (and fusermount3 cannot be run: " << std::strerror(spawned) << ")\n";
  return 1;
}

}  // namespace crate::store_tool
