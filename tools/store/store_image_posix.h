// The image of the store in the current directory as crate-store's check
// and repair read it: every store file (read_store_image), the temporary
// files of writers, and the store file names that stand for something other
// than a regular file (a directory, a device, a link that leads nowhere),
// which the directory search of the store leaves out.
#pragma once

#include "store/store_check.h"

namespace crate {
class Drives;
class Files;
}  // namespace crate

namespace crate::store_tool {

// 0, or -1 when the store directory or a store file cannot be read.
[[nodiscard]] int read_whole_store_image(Files& files, Drives& drives, StoreImage& image);

}  // namespace crate::store_tool
