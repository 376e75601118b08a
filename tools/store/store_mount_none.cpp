// crate-store mount in a program built without libfuse3.
#include "store_mount.h"

namespace crate::store_tool {

bool mount_available() { return false; }

int run_mount(const MountOptions&, StoreLock&, std::ostream& err) {
  err << "crate-store: mount is not available: this crate-store was built without FUSE (libfuse3); "
         "install libfuse3-dev and build again\n";
  return 1;
}

}  // namespace crate::store_tool
