/*
 * Carries out DOS file operations with POSIX calls made relative to a directory descriptor. A name
 * is parsed, its drive opened as a Directory, and the entry matched by find_entry; opening or
 * creating then fills a free slot of files_, and the handle is that slot's index plus
 * FIRST_FILE_HANDLE. Bytes of a created file go to a temporary file, and close either renames it
 * into place or drops it, depending on the slot's failed flag. Descriptors of replaced files
 * gather in replaced_ until release_replaced. Most failures leave their errno in last_error_.
 */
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
#include "platform/file_replacement_posix.h"
#include "platform/process_posix.h"

namespace crate {
namespace {

// Changes only a to z and leaves other bytes alone, so the match does not depend on the locale.
std::string upper_ascii(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// A drive's directory for the *at calls: the current directory (drive 0)
// is AT_FDCWD, with nothing opened; another drive's a descriptor of its
// own, closed when it goes out of scope.
class Directory {
 public:
  explicit Directory(int drive) {
    if (drive == 0) {
      fd_ = AT_FDCWD;
      return;
    }
    // An empty path leaves fd_ at -1, so ok() is false just as after a failed open.
    const std::string path = drive_directory(drive);
    if (!path.empty()) fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~Directory() {
    if (fd_ >= 0) ::close(fd_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  // AT_FDCWD is itself negative, so it needs its own test here, while the destructor's test for
  // fd_ >= 0 rightly passes it by.
  bool ok() const { return fd_ >= 0 || fd_ == AT_FDCWD; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A descriptor of the directory of its own, to be read with readdir.
int scan_descriptor(int directory_fd) {
  // closedir closes the descriptor it was given, so the caller's own must not be handed over. A
  // dup shares its read position with the original, which is why both scans call rewinddir first;
  // AT_FDCWD is no real descriptor and cannot be duplicated, so "." is opened instead.
  return directory_fd == AT_FDCWD ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : ::dup(directory_fd);
}

// The host name of the entry that the canonical DOS name matches without
// regard to case: the exact name if present (looked at first, without a
// search of the directory), else the first in sorted order.
std::optional<std::string> find_entry(int directory_fd, const std::string& canonical) {
  struct stat status {};
  // With AT_SYMLINK_NOFOLLOW a link counts as an entry even when it leads nowhere.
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
    // Keeping the smallest name makes the choice independent of readdir's order: of "notes.txt"
    // and "Notes.txt" the second wins, as 'N' sorts before 'n'.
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
    const std::optional<pid_t> owner = temporary_file_writer(entry->d_name);
    struct stat status {};
    // An entry that vanished since readdir fails the fstatat and is passed over, as is a directory
    // or link with a fitting name.
    if (!owner || ::fstatat(directory_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
      continue;
    }
    // This process's own files are listed but never count as abandoned, since they may belong to a
    // create still under way.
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
    // The entry is looked at again because the directory may have changed since the listing. One
    // that cannot be removed is left out of the count and does not stop the loop.
    if (file.abandoned && ::fstatat(directory_fd, file.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && ::unlinkat(directory_fd, file.name.c_str(), 0) == 0) {
      ++removed;
    }
  }
  return removed;
}

int retry_close(int fd) {
  // Linux closes the descriptor even when close is interrupted: never retry.
  return ::close(fd);
}

}  // namespace

// Files still being created are dropped, not finished: only an explicit close puts a new file in
// place.
PosixFiles::~PosixFiles() {
  for (OpenFile& file : files_) {
    if (file.fd >= 0) abandon(file);
  }
  release_replaced();
}

// Gives the lowest free handle, from 5 to 12 with eight slots. Nothing is reserved until the
// caller fills the slot, so a caller that fails in between has nothing to give back.
FileHandle PosixFiles::free_handle() const {
  for (int i = 0; i < MAX_OPEN_FILES; ++i) {
    if (files_[i].fd < 0) return FIRST_FILE_HANDLE + i;
  }
  return NO_FILE;
}

PosixFiles::OpenFile* PosixFiles::file_of(FileHandle file) {
  const int index = file - FIRST_FILE_HANDLE;
  // Handle 4 gives index -1 and handle 13 gives index 8, both refused; a handle already closed is
  // caught by its slot's negative fd.
  if (index < 0 || index >= MAX_OPEN_FILES || files_[index].fd < 0) return nullptr;
  return &files_[index];
}

FileHandle PosixFiles::open_read(std::string_view dos_name) {
  const std::optional<DosPath> path = parse_dos_path(dos_name);
  const FileHandle handle = free_handle();
  // A bad name is reported ahead of a full table: EINVAL wins over EMFILE when both apply.
  if (!path || handle == NO_FILE) return failed(path ? EMFILE : EINVAL);
  const Directory directory(path->drive);
  if (!directory.ok()) return failed(errno);
  const std::optional<std::string> host_name = find_entry(directory.fd(), path->name);
  if (!host_name) return failed(ENOENT);
  // O_NONBLOCK so that a FIFO of that name cannot hang the open.
  const int fd = ::openat(directory.fd(), host_name->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return failed(errno);
  struct stat status {};
  // Only a regular file is accepted, and O_NONBLOCK, needed just for the open, is taken off again
  // before the descriptor is used for reading.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int error = S_ISDIR(status.st_mode) ? EISDIR : (errno != 0 ? errno : EINVAL);
    ::close(fd);
    return failed(error);
  }
  files_[handle - FIRST_FILE_HANDLE] = OpenFile{fd, false, false, {}};
  return handle;
}

FileHandle PosixFiles::create(std::string_view dos_name) {
  const std::optional<DosPath> path = parse_dos_path(dos_name);
  const FileHandle handle = free_handle();
  if (!path || handle == NO_FILE) return failed(path ? EMFILE : EINVAL);
  const Directory directory(path->drive);
  if (!directory.ok()) return failed(errno);
  // A writer killed before its close (a copy out, a save) left its temporary
  // file here; nothing else would ever remove it.
  (void)remove_abandoned_in(directory.fd());
  // An existing entry keeps its host spelling: creating NOTES.TXT over "notes.txt" replaces that
  // file and does not add a second one beside it.
  const std::string name = find_entry(directory.fd(), path->name).value_or(path->name);
  WriteTarget target;
  if (const int error = find_write_target(directory.fd(), name, target); error != 0) return failed(error);
  // Beside the file a link leads to, the temporaries of its dead writers too.
  if (target.through_link && target.directory_fd >= 0) (void)remove_abandoned_in(target.directory_fd);
  Replacement replacement;
  // begin_replacement takes over target's directory descriptor even when it fails, so neither path
  // closes it here. temp_counter_ lives as long as the object, so successive creates move on to
  // new temporary names.
  if (const int error = begin_replacement(target, temp_counter_, replacement); error != 0) return failed(error);
  // Moving a Replacement copies its plain descriptors, so the slot's fd and replacement.fd are the
  // same number and must be closed only once.
  files_[handle - FIRST_FILE_HANDLE] = OpenFile{replacement.fd, true, false, std::move(replacement)};
  return handle;
}

int PosixFiles::read(FileHandle file, std::span<std::uint8_t> bytes) {
  OpenFile* const open_file = file_of(file);
  // A file being created can't be read back through its handle; write refuses a file opened for
  // reading in the same way.
  if (open_file == nullptr || open_file->creating) return failed(EBADF);
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t count = ::read(open_file->fd, bytes.data() + total, bytes.size() - total);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      last_error_ = errno;
      // Bytes already read are handed over before the error is reported as -1, though last_error_
      // holds it at once.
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
      // The flag is never cleared by a later write that succeeds, so close is bound to drop the
      // file.
      open_file->failed = true;  // a full disk: what was written is short
      last_error_ = count < 0 ? errno : ENOSPC;
      // If 512 bytes are asked for and the disk fills after 300, the result is 300; if it was full
      // from the start, the result is 0. Only another error with nothing written gives -1.
      return total > 0 ? static_cast<int>(total) : (count < 0 && errno != ENOSPC ? -1 : 0);
    }
    total += static_cast<std::size_t>(count);
  }
  return static_cast<int>(total);
}

// The slot is freed whatever the outcome, so a handle must not be closed again after a -1: a later
// open may have been given the same number.
int PosixFiles::close(FileHandle file) {
  OpenFile* const open_file = file_of(file);
  if (open_file == nullptr) return -1;
  if (!open_file->creating) {
    const int result = retry_close(open_file->fd);
    *open_file = OpenFile{};
    return result == 0 ? 0 : -1;
  }
  if (open_file->failed) {
    abandon(*open_file);  // last_error() tells why the write was short
    return -1;
  }
  // This refers into the slot, so replaced_fd has to be dealt with before the slot is reset below.
  Replacement& replacement = open_file->replacement;
  const int error = finish_replacement(replacement);
  // The old file, now without a name, goes when it is given up: held open,
  // the rename did not have to free it. Kept (no rename), it closes now.
  if (replacement.replaced_fd >= 0) {
    // A free place holds -1. With all eight taken, a ninth replaced file is closed right here, and
    // the close bears the cost of freeing it.
    int* const place = std::find(replaced_.begin(), replaced_.end(), -1);
    if (error == 0 && place != replaced_.end()) {
      *place = replacement.replaced_fd;
    } else {
      ::close(replacement.replaced_fd);
    }
  }
  *open_file = OpenFile{};
  return error == 0 ? 0 : failed(error);
}

void PosixFiles::discard(FileHandle file) {
  OpenFile* const open_file = file_of(file);
  if (open_file != nullptr) abandon(*open_file);
}

void PosixFiles::release_replaced() {
  // Resetting each place to -1 frees it for later closes and makes a second call harmless.
  for (int& fd : replaced_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// Exactly one branch closes the descriptor, as abandon_replacement deals with the temporary
// file's. The reset then marks the slot free.
void PosixFiles::abandon(OpenFile& file) {
  if (file.creating) {
    abandon_replacement(file.replacement);
  } else {
    ::close(file.fd);
  }
  file = OpenFile{};
}

// The directory descriptor is closed when this returns, so call must not keep it. The result of
// call is passed on as it is, and call records its own error through failed.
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
    // For a symbolic link this gives the status of the link itself, whereas open_read opens the
    // file it leads to; set_times likewise changes the link's own times.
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
  // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096
  // bytes give 4096000. Both are widened first, so the product is formed in 64 bits.
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

std::optional<std::string> PosixFiles::name_in_current_directory(std::string_view dos_name) {
  const std::optional<DosPath> path = parse_dos_path(dos_name);
  if (!path) return std::nullopt;
  const Directory directory(path->drive);
  if (!directory.ok()) return std::nullopt;
  const std::string name = find_entry(directory.fd(), path->name).value_or(path->name);
  WriteTarget target;
  if (find_write_target(directory.fd(), name, target) != 0) return std::nullopt;
  struct stat landing {};
  struct stat current {};
  // Directories are compared by device and inode, so different paths to the same one count as
  // equal. A target that is no file to replace has directory_fd -1 and fails the first test.
  const bool here = target.directory_fd >= 0 && ::fstat(target.directory_fd, &landing) == 0 &&
                    ::stat(".", &current) == 0 && landing.st_dev == current.st_dev && landing.st_ino == current.st_ino;
  close_write_target(target);
  if (!here) return std::nullopt;
  return target.name;
}

bool PosixFiles::exists(std::string_view dos_name) {
  const std::optional<DosPath> path = parse_dos_path(dos_name);
  if (!path) return false;
  const Directory directory(path->drive);
  // A directory that cannot be opened leaves the question undecided, so the cautious answer is
  // that the file is there.
  if (!directory.ok()) return true;
  return find_entry(directory.fd(), path->name).has_value();
}

int PosixFiles::remove(std::string_view dos_name) {
  return on_entry(dos_name, [&](int directory_fd, const char* name) {
    struct stat status {};
    if (::fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
    if (S_ISDIR(status.st_mode)) return failed(EISDIR);
    // On a symbolic link this removes the link and leaves the file it leads to.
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

// Drive 0 is looked up through AT_FDCWD and ".", so after this call the same DOS names refer to
// files in the new directory. error is written only on failure.
int enter_directory(const std::string& path, std::string& error) {
  if (::chdir(path.c_str()) == 0) return 0;
  error = "Can't use the store " + path + ": " + std::strerror(errno);
  return -1;
}

// Must run before enter_directory for a path meant against the old directory: "a/b" under /srv
// becomes "/srv/a/b". Links and ".." are not resolved, and if getcwd fails the path comes back
// still relative.
std::string absolute_path(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::array<char, PATH_MAX> directory{};
  if (::getcwd(directory.data(), directory.size()) == nullptr) return path;
  return std::string(directory.data()) + "/" + path;
}

}  // namespace crate
