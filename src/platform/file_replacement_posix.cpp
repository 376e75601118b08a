#include "platform/file_replacement_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/server_entry_names.h"

namespace crate {

namespace {

constexpr mode_t NEW_FILE_MODE = 0666;  // narrowed by the umask
// What a replacement keeps of the old file's mode: set-user-ID, set-group-ID
// and sticky bits are not carried over to new contents.
constexpr mode_t PERMISSION_BITS = 0777;
// Names taken already that a temporary file moves on past, at most.
constexpr int TEMPORARY_NAME_TRIES = 100;
constexpr long PROC_FILE_SYSTEM = 0x9fa0;  // PROC_SUPER_MAGIC

// True when the directory is on /proc, whose links (/proc/self/fd/1, where
// /dev/stdout leads) name open files rather than paths to follow.
bool on_proc(int directory_fd) {
  struct statfs fs {};
  const int result = directory_fd == AT_FDCWD ? ::statfs(".", &fs) : ::fstatfs(directory_fd, &fs);
  return result == 0 && static_cast<long>(fs.f_type) == PROC_FILE_SYSTEM;
}

// The text of a link (st_size its length as lstat gave it); empty when it
// cannot be read.
std::string link_text(int directory_fd, const std::string& name, off_t size) {
  std::vector<char> text(static_cast<std::size_t>(size > 0 ? size : 255) + 1);
  for (;;) {
    const ssize_t length = ::readlinkat(directory_fd, name.c_str(), text.data(), text.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < text.size())
      return std::string(text.data(), static_cast<std::size_t>(length));
    text.resize(text.size() * 2);  // the link grew since
  }
}

// Walks from a directory along a path or a link's text, one name at a time.
class Walk {
 public:
  explicit Walk(int directory_fd) : directory_(directory_fd) {}
  ~Walk() {
    if (owned_ >= 0) ::close(owned_);
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  int directory() const { return directory_; }
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }

  // Goes to the last name of `text` (relative to where the walk is): 0, or
  // an errno (EISDIR when that name is a directory's by itself: "", ".",
  // "..").
  int step(const std::string& text) {
    const std::size_t slash = text.rfind('/');
    std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return EISDIR;
    if (slash != std::string::npos) {
      const std::string head = text.substr(0, slash + 1);
      const int next = ::openat(directory_, head.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) return errno;
      if (owned_ >= 0) ::close(owned_);
      owned_ = directory_ = next;
    }
    name_ = std::move(base);
    // A link's text is taken from the link's directory, as the kernel takes it.
    const std::size_t last_slash = path_.rfind('/');
    if (text.front() == '/' || last_slash == std::string::npos) {
      path_ = text;
    } else {
      path_ = path_.substr(0, last_slash + 1) + text;
    }
    return 0;
  }

  // A descriptor of the directory reached, of the caller's own: -1 with
  // errno when none can be had.
  int take_directory() {
    if (owned_ >= 0) return std::exchange(owned_, -1);
    return directory_ == AT_FDCWD ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                  : ::fcntl(directory_, F_DUPFD_CLOEXEC, 0);
  }

 private:
  int directory_;
  int owned_ = -1;
  std::string name_;
  std::string path_;  // the path walked to, as a text
};

}  // namespace

int find_write_target(int directory_fd, const std::string& path, WriteTarget& target) {
  target = WriteTarget{};
  if (path.empty()) return ENOENT;
  Walk walk(directory_fd);
  if (const int error = walk.step(path); error != 0) return error;
  for (int links = 0;; ++links) {
    struct stat status {};
    if (::fstatat(walk.directory(), walk.name().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return errno;
      target.kind = WriteTarget::Kind::NEW_FILE;
      break;
    }
    if (!S_ISLNK(status.st_mode)) {
      target.kind = S_ISREG(status.st_mode) ? WriteTarget::Kind::REGULAR_FILE : WriteTarget::Kind::OTHER;
      break;
    }
    if (links == MAX_LINKS_FOLLOWED) return ELOOP;
    target.through_link = true;
    if (on_proc(walk.directory())) {
      target.kind = WriteTarget::Kind::OTHER;
      break;
    }
    const std::string text = link_text(walk.directory(), walk.name(), status.st_size);
    if (text.empty()) return errno != 0 ? errno : EINVAL;
    if (const int error = walk.step(text); error != 0) return error;
  }
  if (target.kind == WriteTarget::Kind::OTHER) return 0;
  target.directory_fd = walk.take_directory();
  if (target.directory_fd < 0) return errno;
  target.name = walk.name();
  target.path = walk.path();
  return 0;
}

void close_write_target(WriteTarget& target) {
  if (target.directory_fd >= 0) ::close(target.directory_fd);
  target.directory_fd = -1;
}

int begin_replacement(WriteTarget& target, unsigned& counter, Replacement& replacement) {
  replacement = Replacement{};
  const int directory_fd = std::exchange(target.directory_fd, -1);
  const auto failed = [&](int error, int replaced_fd) {
    if (replaced_fd >= 0) ::close(replaced_fd);
    if (directory_fd >= 0) ::close(directory_fd);
    return error;
  };
  if (directory_fd < 0 || target.kind == WriteTarget::Kind::OTHER) return failed(EISDIR, -1);
  mode_t mode = NEW_FILE_MODE;
  int replaced_fd = -1;
  if (target.kind == WriteTarget::Kind::REGULAR_FILE) {
    // The test of writing: opened for writing, without truncating it, under
    // the effective user, as writing it in place would be. Never a device
    // (opening some, a serial line, acts on them): O_NOFOLLOW and the check
    // keep to the regular file that was looked at.
    replaced_fd =
        ::openat(directory_fd, target.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (replaced_fd < 0) return failed(errno == ELOOP ? EISDIR : errno, -1);
    struct stat status {};
    if (::fstat(replaced_fd, &status) != 0 || !S_ISREG(status.st_mode)) return failed(EISDIR, replaced_fd);
    mode = static_cast<mode_t>(status.st_mode & PERMISSION_BITS);
  }
  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < TEMPORARY_NAME_TRIES; ++tries) {
    temp = temporary_file_name(target.name, ::getpid(), ++counter);
    fd = ::openat(directory_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return failed(errno, replaced_fd);
  // The umask narrowed the mode of the open; a replacement keeps the old bits.
  if (replaced_fd >= 0 && ::fchmod(fd, mode) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlinkat(directory_fd, temp.c_str(), 0);
    return failed(error, replaced_fd);
  }
  replacement = Replacement{fd, directory_fd, std::move(temp), target.name, replaced_fd};
  return 0;
}

int finish_replacement(Replacement& replacement) {
  int error = ::fsync(replacement.fd) == 0 ? 0 : errno;
  // Linux closes the descriptor even when close is interrupted: never retry.
  if (::close(replacement.fd) != 0 && error == 0) error = errno;
  replacement.fd = -1;
  const int directory_fd = replacement.directory_fd;
  if (error == 0 &&
      ::renameat(directory_fd, replacement.temp_name.c_str(), directory_fd, replacement.target_name.c_str()) != 0) {
    error = errno;
  }
  if (error == 0) {
    ::fsync(directory_fd);  // the rename itself reaches the disk
  } else {
    ::unlinkat(directory_fd, replacement.temp_name.c_str(), 0);
  }
  ::close(directory_fd);
  replacement.directory_fd = -1;
  return error;
}

int write_whole(int fd, const void* bytes, std::size_t size) {
  const auto* const data = static_cast<const unsigned char*>(bytes);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::write(fd, data + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      if (count == 0) errno = ENOSPC;
      return -1;
    }
    done += static_cast<std::size_t>(count);
  }
  return 0;
}

void abandon_replacement(Replacement& replacement) {
  if (replacement.fd >= 0) ::close(replacement.fd);
  if (replacement.directory_fd >= 0) {
    ::unlinkat(replacement.directory_fd, replacement.temp_name.c_str(), 0);
    ::close(replacement.directory_fd);
  }
  if (replacement.replaced_fd >= 0) ::close(replacement.replaced_fd);
  replacement = Replacement{};
}

}  // namespace crate
