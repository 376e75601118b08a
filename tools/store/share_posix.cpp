/*
 * Finds the running program through /proc/self/exe and works from its bin directory: /opt/bin/x
 * gives /opt/share/crate, then /opt/bin. An unreadable link gives an empty list.
 */
#include <system_error>

#include "share.h"

namespace crate::store_tool {

std::vector<std::filesystem::path> share_directories() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path bin = program.parent_path();
  return {(bin.parent_path() / "share" / "crate").lexically_normal(), bin};
}

}  // namespace crate::store_tool
