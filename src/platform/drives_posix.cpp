/*
 * Turns a drive number into a directory path and works on what that path leads to. list reads the
 * directory into a sorted vector through regular_dos_files and only then calls the visitor, so the
 * directory is already closed when visit runs.
 */
#include "platform/drives_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_name.h"

namespace crate {
namespace {

// The 8.3 names of the regular files of an open directory, sorted, without
// repeats. Takes the descriptor over.
std::vector<DosDirectoryName> regular_dos_files(int directory_fd) {
  std::vector<DosDirectoryName> names;
  // On success the stream owns the descriptor and closedir closes it; on failure it must be closed
  // by hand.
  DIR* const dir = ::fdopendir(directory_fd);
  if (dir == nullptr) {
    ::close(directory_fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<DosDirectoryName> name = dos_directory_name(entry->d_name);
    if (!name) continue;
    struct stat status {};
    // Flags of 0 follow a symbolic link, so its target is judged and a dangling link is skipped.
    // The name is looked up in the open directory, not the current one.
    if (::fstatat(::dirfd(dir), entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode)) {
      continue;
    }
    names.push_back(*name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  // unique drops only neighbours, so the sort must come first.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

int PosixDrives::list(int drive, const std::function<bool(const DosDirectoryName&)>& visit) {
  const std::string path = drive_directory(drive);
  if (path.empty()) return -1;
  const int directory_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd < 0) return -1;
  int visited = 0;
  for (const DosDirectoryName& name : regular_dos_files(directory_fd)) {
    // Counted before the call, so the file at which visit stops is included: stopping at the
    // second of five gives 2.
    ++visited;
    if (!visit(name)) break;
  }
  return visited;
}

bool PosixDrives::is_current_directory(int drive) {
  if (drive == 0) return true;
  const std::string path = drive_directory(drive);
  struct stat drive_status {
  }, current_status{};
  // Inode numbers are unique only within one device, so both numbers must match.
  return !path.empty() && ::stat(path.c_str(), &drive_status) == 0 && S_ISDIR(drive_status.st_mode) &&
         ::stat(".", &current_status) == 0 && drive_status.st_dev == current_status.st_dev &&
         drive_status.st_ino == current_status.st_ino;
}

}  // namespace crate
