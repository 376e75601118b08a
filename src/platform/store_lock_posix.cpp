#include "platform/store_lock_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace crate {
namespace {

constexpr mode_t LOCK_FILE_MODE = 0666;  // narrowed by the umask
constexpr std::chrono::milliseconds FIRST_PAUSE{1};
constexpr std::chrono::milliseconds LONGEST_PAUSE{20};

// Opens a regular file without following a link or hanging on a FIFO.
int open_regular(const std::string& path, int access) {
  const int fd = ::open(path.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, LOCK_FILE_MODE);
  if (fd < 0) return -1;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

PosixStoreLock::PosixStoreLock(std::string directory, std::chrono::milliseconds wait)
    : path_(std::move(directory) + "/" + std::string(STORE_LOCK_FILE_NAME)), wait_(wait) {}

PosixStoreLock::~PosixStoreLock() { release(); }

// A lock file that another user made and this one may not write is opened
// for reading: a flock needs no more.
int PosixStoreLock::open_lock_file() const {
  const int fd = open_regular(path_, O_RDWR | O_CREAT);
  if (fd >= 0 || (errno != EACCES && errno != EROFS)) return fd;
  return open_regular(path_, O_RDONLY);
}

// flock has no time limit of its own, so the wait is a series of tries with
// growing pauses.
int PosixStoreLock::acquire() {
  if (held()) return 0;
  const int fd = open_lock_file();
  if (fd < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + wait_;
  for (std::chrono::milliseconds pause = FIRST_PAUSE;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, LONGEST_PAUSE);
  }
  ::close(fd);
  return -1;
}

// Closing the only descriptor of the open file drops the flock.
void PosixStoreLock::release() {
  if (!held()) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace crate
