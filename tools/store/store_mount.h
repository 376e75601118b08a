// crate-store mount and umount: the store shown as a folder (StoreFolder)
// through the kernel's FUSE, with Debian's libfuse3. Built without libfuse3,
// mount says so and fails.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "platform/store_lock.h"

namespace crate::store_tool {

struct MountOptions {
  std::string mount_point;  // absolute
  std::string store;        // the store directory, absolute; the current directory
  bool read_only = false;
  bool foreground = false;
  std::vector<std::string> fuse_options;  // -o OPTIONS, as given (allow_other, ...)
  std::size_t max_file_size = 0;
};

// False when the program was built without libfuse3.
bool mount_available();

// Mounts the store of the current directory on the mount point and serves
// it until it is unmounted (crate-store umount, fusermount3 -u) or the
// program gets SIGTERM, SIGINT or SIGHUP; in the background (the default)
// once it is mounted. Gives the exit status: 0, or 1 after a message on err.
int run_mount(const MountOptions& options, StoreLock& lock, std::ostream& err);

// Unmounts a mounted store (fusermount3 -u). The exit status.
int run_unmount(const std::string& mount_point, std::ostream& err);

}  // namespace crate::store_tool
