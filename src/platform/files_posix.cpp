#include "platform/files_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/dos_name.h"
#include "platform/process_posix.h"

namespace crate {
namespace {

constexpr mode_t NEW_FILE_MODE = 0666;  // narrowed by the umask
// What a replacement keeps of the old file's mode: set-user-ID, set-group-ID
// and sticky bits are not carried over to new contents.
constexpr mode_t PERMISSION_BITS = 0777;
// A temporary file is ".NAME.PID.N.tmp" beside its target NAME.
constexpr std::string_view TEMP_PREFIX = ".";
constexpr std::string_view TEMP_SUFFIX = ".tmp";

std::string temporary_name(const std::string& target, long pid, unsigned counter) {
  return std::string(TEMP_PREFIX) + target + "." + std::to_string(pid) + "." + std::to_string(counter) +
         std::string(TEMP_SUFFIX);
}

// The process that made the temporary file of that name, when the name is
// exactly one that temporary_name gives for a target that fits 8.3.
std::optional<pid_t> temporary_file_owner(std::string_view name) {
  if (name.size() <= TEMP_PREFIX.size() + TEMP_SUFFIX.size() || !name.starts_with(TEMP_PREFIX) ||
      !name.ends_with(TEMP_SUFFIX)) {
    return std::nullopt;
  }
  name.remove_prefix(TEMP_PREFIX.size());
  name.remove_suffix(TEMP_SUFFIX.size());
  const std::size_t counter_dot = name.rfind('.');
  if (counter_dot == std::string_view::npos || !decimal_number(name.substr(counter_dot + 1), UINT_MAX)) {
    return std::nullopt;
  }
  name = name.substr(0, counter_dot);
  const std::size_t pid_dot = name.rfind('.');
  if (pid_dot == std::string_view::npos) return std::nullopt;
  const std::optional<pid_t> pid = process_number(name.substr(pid_dot + 1));
  if (!pid || !dos_directory_name(name.substr(0, pid_dot))) return std::nullopt;
  return pid;
}

std::string upper_ascii(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// A drive's directory for the *at calls. The current directory (drive 0)
// is AT_FDCWD, with nothing opened, unless `held`: then, as for the other
// drives, a descriptor of its own, closed when it goes out of scope unless
// released (a created file keeps it for its rename at close).
class Directory {
 public:
  explicit Directory(int drive, bool held = false) {
    if (drive == 0 && !held) {
      fd_ = AT_FDCWD;
      return;
    }
    const std::string path = drive_directory(drive);
    if (!path.empty()) fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~Directory() {
    if (fd_ >= 0) ::close(fd_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  bool ok() const { return fd_ >= 0 || fd_ == AT_FDCWD; }
  int fd() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// A descriptor of the directory of its own, to be read with readdir.
int scan_descriptor(int directory_fd) {
  return directory_fd == AT_FDCWD ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : ::dup(directory_fd);
}

// The host name of the entry that the canonical DOS name matches without
// regard to case: the exact name if present (looked at first, without a
// search of the directory), else the first in sorted order.
std::optional<std::string> find_entry(int directory_fd, const std::string& canonical) {
  struct stat status {};
  if (::fstatat(directory_fd, canonical.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return canonical;
  const int scan_fd = scan_descriptor(directory_fd);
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

// The temporary files of one open directory (see list_temporaries): their
// number, -1 when it cannot be read.
int list_temporaries_in(int directory_fd, std::vector<TemporaryFile>& found) {
  found.clear();
  const int scan_fd = scan_descriptor(directory_fd);
  DIR* const dir = scan_fd >= 0 ? ::fdopendir(scan_fd) : nullptr;
  if (dir == nullptr) {
    if (scan_fd >= 0) ::close(scan_fd);
    return -1;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<pid_t> owner = temporary_file_owner(entry->d_name);
    struct stat status {};
    if (!owner || ::fstatat(directory_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
      continue;
    }
    found.push_back(TemporaryFile{entry->d_name, *owner != ::getpid() && process_gone(*owner)});
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end(), [](const TemporaryFile& a, const TemporaryFile& b) { return a.name < b.name; });
  return static_cast<int>(found.size());
}

// Removes the abandoned temporary files of one open directory (see
// remove_abandoned_temporaries): the count removed, -1 when it cannot be read.
int remove_abandoned_in(int directory_fd) {
  std::vector<TemporaryFile> found;
  if (list_temporaries_in(directory_fd, found) < 0) return -1;
  int removed = 0;
  for (const TemporaryFile& file : found) {
    struct stat status {};
    if (file.abandoned && ::fstatat(directory_fd, file.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && ::unlinkat(directory_fd, file.name.c_str(), 0) == 0) {
      ++removed;
    }
  }
  return removed;
}

// What create finds under the target's name: nothing (a new file, mode
// NEW_FILE_MODE) or a regular file that the running user may write, whose
// permission bits the new file takes over. nullopt for anything else: a
// file that the user may not write (the rename would need only the
// directory's permission), a directory, a device, a name that cannot be
// looked at. The test opens the file for writing, without truncating it,
// under the effective user, as writing it in place would.
struct ReplacedFile {
  bool exists = false;
  mode_t mode = NEW_FILE_MODE;
  int fd = -1;  // the file opened for the test, kept open (-1: no file)
};

std::optional<ReplacedFile> replaced_file(int directory_fd, const std::string& target) {
  struct stat status {};
  if (::fstatat(directory_fd, target.c_str(), &status, 0) != 0) {
    if (errno == ENOENT) return ReplacedFile{};
    return std::nullopt;
  }
  // A device is never opened here: opening some (a serial line) acts on them.
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  const int fd = ::openat(directory_fd, target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return ReplacedFile{true, static_cast<mode_t>(status.st_mode & PERMISSION_BITS), fd};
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
  release_replaced();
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
  if (!path || handle == NO_FILE) return failed(path ? EMFILE : EINVAL);
  const Directory directory(path->drive);
  if (!directory.ok()) return failed(errno);
  const std::optional<std::string> host_name = find_entry(directory.fd(), path->name);
  if (!host_name) return failed(ENOENT);
  // O_NONBLOCK so that a FIFO of that name cannot hang the open.
  const int fd = ::openat(directory.fd(), host_name->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return failed(errno);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int error = S_ISDIR(status.st_mode) ? EISDIR : (errno != 0 ? errno : EINVAL);
    ::close(fd);
    return failed(error);
  }
  files_[handle - FIRST_FILE_HANDLE] = OpenFile{fd, -1, false, false, {}, {}, -1};
  return handle;
}

FileHandle PosixFiles::create(std::string_view dos_name) {
  const std::optional<DosPath> path = parse_dos_path(dos_name);
  const FileHandle handle = free_handle();
  if (!path || handle == NO_FILE) return failed(path ? EMFILE : EINVAL);
  Directory directory(path->drive, true);
  if (!directory.ok()) return failed(errno);
  // A writer killed before its close (a copy out, a save) left its temporary
  // file here; nothing else would ever remove it.
  (void)remove_abandoned_in(directory.fd());
  const std::string target = find_entry(directory.fd(), path->name).value_or(path->name);
  errno = 0;
  const std::optional<ReplacedFile> replaced = replaced_file(directory.fd(), target);
  if (!replaced) return failed(errno != 0 ? errno : EISDIR);
  const std::string temp = temporary_name(target, ::getpid(), ++temp_counter_);
  const int fd =
      ::openat(directory.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, replaced->mode);
  // The umask narrowed the mode of the open; a replacement keeps the old bits.
  if (fd < 0 || (replaced->exists && ::fchmod(fd, replaced->mode) != 0)) {
    const int error = errno;
    if (fd >= 0) {
      ::close(fd);
      ::unlinkat(directory.fd(), temp.c_str(), 0);
    }
    if (replaced->fd >= 0) ::close(replaced->fd);
    return failed(error);
  }
  files_[handle - FIRST_FILE_HANDLE] = OpenFile{fd, directory.release(), true, false, temp, target, replaced->fd};
  return handle;
}

int PosixFiles::read(FileHandle file, std::span<std::uint8_t> bytes) {
  OpenFile* const open_file = file_of(file);
  if (open_file == nullptr || open_file->creating) return failed(EBADF);
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t count = ::read(open_file->fd, bytes.data() + total, bytes.size() - total);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      last_error_ = errno;
      return total > 0 ? static_cast<int>(total) : -1;
    }
    if (count == 0) break;
    total += static_cast<std::size_t>(count);
  }
  return static_cast<int>(total);
}

int PosixFiles::write(FileHandle file, std::span<const std::uint8_t> bytes) {
  OpenFile* const open_file = file_of(file);
  if (open_file == nullptr || !open_file->creating) return failed(EBADF);
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t count = ::write(open_file->fd, bytes.data() + total, bytes.size() - total);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      open_file->failed = true;  // a full disk: what was written is short
      last_error_ = count < 0 ? errno : ENOSPC;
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
  bool ok = !open_file->failed;
  if (ok && ::fsync(open_file->fd) != 0) ok = failed(errno) == 0;
  if (retry_close(open_file->fd) != 0 && ok) ok = failed(errno) == 0;
  open_file->fd = -1;
  const int directory_fd = open_file->directory_fd;
  if (ok && ::renameat(directory_fd, open_file->temp_name.c_str(), directory_fd, open_file->target_name.c_str()) != 0) {
    ok = failed(errno) == 0;
  }
  if (ok) {
    ::fsync(directory_fd);  // the rename itself reaches the disk
  } else {
    ::unlinkat(directory_fd, open_file->temp_name.c_str(), 0);
  }
  ::close(directory_fd);
  // The old file, now without a name, goes when it is given up: held open,
  // the rename did not have to free it. Kept (no rename), it closes now.
  if (open_file->replaced_fd >= 0) {
    int* const place = std::find(replaced_.begin(), replaced_.end(), -1);
    if (ok && place != replaced_.end()) {
      *place = open_file->replaced_fd;
    } else {
      ::close(open_file->replaced_fd);
    }
  }
  *open_file = OpenFile{};
  return ok ? 0 : -1;
}

void PosixFiles::discard(FileHandle file) {
  OpenFile* const open_file = file_of(file);
  if (open_file != nullptr) abandon(*open_file);
}

void PosixFiles::release_replaced() {
  for (int& fd : replaced_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void PosixFiles::abandon(OpenFile& file) {
  ::close(file.fd);
  if (file.replaced_fd >= 0) ::close(file.replaced_fd);
  if (file.creating) {
    ::unlinkat(file.directory_fd, file.temp_name.c_str(), 0);
    ::close(file.directory_fd);
  }
  file = OpenFile{};
}

template <typename Call>
int PosixFiles::on_entry(std::string_view dos_name, Call call) {
  const std::optional<DosPath> path = parse_dos_path(dos_name);
  if (!path) return failed(EINVAL);
  const Directory directory(path->drive);
  if (!directory.ok()) return failed(errno);
  const std::optional<std::string> host_name = find_entry(directory.fd(), path->name);
  if (!host_name) return failed(ENOENT);
  return call(directory.fd(), host_name->c_str());
}

int PosixFiles::status_of(std::string_view dos_name, struct stat& status) {
  return on_entry(dos_name, [&](int directory_fd, const char* name) {
    return ::fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : failed(errno);
  });
}

int PosixFiles::set_times(std::string_view dos_name, const struct timespec times[2]) {
  return on_entry(dos_name, [&](int directory_fd, const char* name) {
    return ::utimensat(directory_fd, name, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : failed(errno);
  });
}

std::int64_t PosixFiles::free_bytes() {
  struct statvfs fs {};
  if (statvfs(".", &fs) != 0) return -1;
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

bool PosixFiles::exists(std::string_view dos_name) {
  const std::optional<DosPath> path = parse_dos_path(dos_name);
  if (!path) return false;
  const Directory directory(path->drive);
  if (!directory.ok()) return true;
  return find_entry(directory.fd(), path->name).has_value();
}

int PosixFiles::remove(std::string_view dos_name) {
  return on_entry(dos_name, [&](int directory_fd, const char* name) {
    struct stat status {};
    if (::fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
    if (S_ISDIR(status.st_mode)) return failed(EISDIR);
    return ::unlinkat(directory_fd, name, 0) == 0 ? 0 : failed(errno);
  });
}

int remove_abandoned_temporaries(int drive) {
  const Directory directory(drive);
  if (!directory.ok()) return -1;
  return remove_abandoned_in(directory.fd());
}

int list_temporaries(int drive, std::vector<TemporaryFile>& found) {
  const Directory directory(drive);
  if (!directory.ok()) return -1;
  return list_temporaries_in(directory.fd(), found);
}

int enter_directory(const std::string& path, std::string& error) {
  if (::chdir(path.c_str()) == 0) return 0;
  error = "Can't use the store " + path + ": " + std::strerror(errno);
  return -1;
}

std::string absolute_path(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::array<char, PATH_MAX> directory{};
  if (::getcwd(directory.data(), directory.size()) == nullptr) return path;
  return std::string(directory.data()) + "/" + path;
}

}  // namespace crate
