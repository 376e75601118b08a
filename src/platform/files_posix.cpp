#include "platform/files_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/dos_name.h"

namespace crate {
namespace {

constexpr mode_t NEW_FILE_MODE = 0666;  // narrowed by the umask

std::string upper_ascii(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// An open directory descriptor, closed when it goes out of scope.
class Directory {
 public:
  explicit Directory(int drive) {
    const std::string path = drive_directory(drive);
    if (!path.empty()) fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~Directory() {
    if (fd_ >= 0) ::close(fd_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  int fd() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The host name of the entry that the canonical DOS name matches without
// regard to case: the exact name if present, else the first in sorted order.
std::optional<std::string> find_entry(int directory_fd, const std::string& canonical) {
  const int scan_fd = ::dup(directory_fd);
  if (scan_fd < 0) return std::nullopt;
  DIR* const dir = ::fdopendir(scan_fd);
  if (dir == nullptr) {
    ::close(scan_fd);
    return std::nullopt;
  }
  ::rewinddir(dir);
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (upper_ascii(name) != canonical) continue;
    if (name == canonical) {
      found = std::string(name);
      break;
    }
    if (!found || name < *found) found = std::string(name);
  }
  ::closedir(dir);
  return found;
}

int retry_close(int fd) {
  // Linux closes the descriptor even when close is interrupted: never retry.
  return ::close(fd);
}

}  // namespace

PosixFiles::~PosixFiles() {
  for (OpenFile& file : files_) {
    if (file.fd >= 0) abandon(file);
  }
}

FileHandle PosixFiles::free_handle() const {
  for (int i = 0; i < MAX_OPEN_FILES; ++i) {
    if (files_[i].fd < 0) return FIRST_FILE_HANDLE + i;
  }
  return NO_FILE;
}

PosixFiles::OpenFile* PosixFiles::file_of(FileHandle file) {
  const int index = file - FIRST_FILE_HANDLE;
  if (index < 0 || index >= MAX_OPEN_FILES || files_[index].fd < 0) return nullptr;
  return &files_[index];
}

FileHandle PosixFiles::open_read(std::string_view dos_name) {
  const std::optional<DosPath> path = parse_dos_path(dos_name);
  const FileHandle handle = free_handle();
  if (!path || handle == NO_FILE) return NO_FILE;
  const Directory directory(path->drive);
  if (directory.fd() < 0) return NO_FILE;
  const std::optional<std::string> host_name = find_entry(directory.fd(), path->name);
  if (!host_name) return NO_FILE;
  // O_NONBLOCK so that a FIFO of that name cannot hang the open.
  const int fd = ::openat(directory.fd(), host_name->c_str(),
                          O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return NO_FILE;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return NO_FILE;
  }
  files_[handle - FIRST_FILE_HANDLE] = OpenFile{fd, -1, false, false, {}, {}};
  return handle;
}

FileHandle PosixFiles::create(std::string_view dos_name) {
  const std::optional<DosPath> path = parse_dos_path(dos_name);
  const FileHandle handle = free_handle();
  if (!path || handle == NO_FILE) return NO_FILE;
  Directory directory(path->drive);
  if (directory.fd() < 0) return NO_FILE;
  const std::string target = find_entry(directory.fd(), path->name).value_or(path->name);
  mode_t mode = NEW_FILE_MODE;
  struct stat status {};
  if (::fstatat(directory.fd(), target.c_str(), &status, 0) == 0) {
    if (!S_ISREG(status.st_mode)) return NO_FILE;
    mode = status.st_mode & 07777;  // the new file keeps the old one's permissions
  }
  const std::string temp = "." + target + "." + std::to_string(::getpid()) + "." +
                           std::to_string(++temp_counter_) + ".tmp";
  const int fd = ::openat(directory.fd(), temp.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) return NO_FILE;
  files_[handle - FIRST_FILE_HANDLE] = OpenFile{fd, directory.release(), true, false, temp, target};
  return handle;
}

int PosixFiles::read(FileHandle file, std::span<std::uint8_t> bytes) {
  OpenFile* const open_file = file_of(file);
  if (open_file == nullptr || open_file->creating) return -1;
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t count = ::read(open_file->fd, bytes.data() + total, bytes.size() - total);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return total > 0 ? static_cast<int>(total) : -1;
    if (count == 0) break;
    total += static_cast<std::size_t>(count);
  }
  return static_cast<int>(total);
}

int PosixFiles::write(FileHandle file, std::span<const std::uint8_t> bytes) {
  OpenFile* const open_file = file_of(file);
  if (open_file == nullptr || !open_file->creating) return -1;
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t count = ::write(open_file->fd, bytes.data() + total, bytes.size() - total);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      open_file->failed = true;  // a full disk: what was written is short
      return total > 0 ? static_cast<int>(total) : (count < 0 && errno != ENOSPC ? -1 : 0);
    }
    total += static_cast<std::size_t>(count);
  }
  return static_cast<int>(total);
}

int PosixFiles::close(FileHandle file) {
  OpenFile* const open_file = file_of(file);
  if (open_file == nullptr) return -1;
  if (!open_file->creating) {
    const int result = retry_close(open_file->fd);
    *open_file = OpenFile{};
    return result == 0 ? 0 : -1;
  }
  bool ok = !open_file->failed && ::fsync(open_file->fd) == 0;
  ok = retry_close(open_file->fd) == 0 && ok;
  open_file->fd = -1;
  const int directory_fd = open_file->directory_fd;
  if (ok) {
    ok = ::renameat(directory_fd, open_file->temp_name.c_str(), directory_fd,
                    open_file->target_name.c_str()) == 0;
  }
  if (ok) {
    ::fsync(directory_fd);  // the rename itself reaches the disk
  } else {
    ::unlinkat(directory_fd, open_file->temp_name.c_str(), 0);
  }
  ::close(directory_fd);
  *open_file = OpenFile{};
  return ok ? 0 : -1;
}

void PosixFiles::abandon(OpenFile& file) {
  ::close(file.fd);
  if (file.creating) {
    ::unlinkat(file.directory_fd, file.temp_name.c_str(), 0);
    ::close(file.directory_fd);
  }
  file = OpenFile{};
}

bool PosixFiles::exists(std::string_view dos_name) {
  const std::optional<DosPath> path = parse_dos_path(dos_name);
  if (!path) return false;
  const Directory directory(path->drive);
  if (directory.fd() < 0) return true;
  return find_entry(directory.fd(), path->name).has_value();
}

int PosixFiles::remove(std::string_view dos_name) {
  const std::optional<DosPath> path = parse_dos_path(dos_name);
  if (!path) return -1;
  const Directory directory(path->drive);
  if (directory.fd() < 0) return -1;
  const std::optional<std::string> host_name = find_entry(directory.fd(), path->name);
  if (!host_name) return -1;
  struct stat status {};
  if (::fstatat(directory.fd(), host_name->c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISDIR(status.st_mode)) {
    return -1;
  }
  return ::unlinkat(directory.fd(), host_name->c_str(), 0) == 0 ? 0 : -1;
}

}  // namespace crate
