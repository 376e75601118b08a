/*
 * Builds full-length reads on the Files interface alone; a failure midway gives -1, whatever count
 * was read before it.
 */
#include "platform/files.h"

namespace crate {

int read_up_to(Files& files, FileHandle file, std::span<std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int got = files.read(file, bytes.subspan(done));
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<int>(done);
}

}  // namespace crate
