#include "store_image_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/files_posix.h"

namespace crate::store_tool {

namespace {

std::string upper(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// What an entry that is no regular file is, in words; empty for a regular
// file (or a link to one).
std::string what_it_is(int directory_fd, const char* name) {
  struct stat status {};
  if (::fstatat(directory_fd, name, &status, 0) == 0) {
    if (S_ISREG(status.st_mode)) return {};
    if (S_ISDIR(status.st_mode)) return "a directory";
    if (S_ISFIFO(status.st_mode)) return "a FIFO";
    if (S_ISSOCK(status.st_mode)) return "a socket";
    return "a device";
  }
  if (::fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
    return "a link that leads nowhere";
  }
  return "an entry that cannot be looked at";
}

// The store file names of the current directory that are no regular file.
// 0, or -1 when the directory cannot be read.
int list_not_files(std::map<std::string, std::string>& found) {
  found.clear();
  const int directory_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* const dir = directory_fd >= 0 ? ::fdopendir(directory_fd) : nullptr;
  if (dir == nullptr) {
    if (directory_fd >= 0) ::close(directory_fd);
    return -1;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = upper(entry->d_name);
    if (!is_store_file_name(name)) continue;
    std::string what = what_it_is(::dirfd(dir), entry->d_name);
    if (!what.empty()) found.emplace(name, std::move(what));
  }
  ::closedir(dir);
  return 0;
}

}  // namespace

int read_whole_store_image(Files& files, Drives& drives, StoreImage& image) {
  if (read_store_image(files, drives, image) != 0 || list_temporaries(0, image.temporaries) < 0) return -1;
  return list_not_files(image.not_files);
}

}  // namespace crate::store_tool
