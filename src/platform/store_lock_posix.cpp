#include "platform/store_lock_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace crate {
namespace {

// A change that finds the store locked looks again after a pause that grows
// to LONGEST_PAUSE: short, as many connections' servers may wait for each
// other's saves at once, and a long pause lets the others take the lock
// again and again before the one that waits looks.
constexpr std::chrono::milliseconds FIRST_PAUSE{1};
constexpr std::chrono::milliseconds LONGEST_PAUSE{2};

// "5 s", or "30 ms" for a wait below a second.
std::string wait_text(std::chrono::milliseconds wait) {
  if (wait < std::chrono::seconds(1)) return std::to_string(wait.count()) + " ms";
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s";
}

}  // namespace

PosixStoreLock::PosixStoreLock(std::string directory, std::chrono::milliseconds wait)
    : directory_(std::move(directory)), wait_(wait) {}

PosixStoreLock::~PosixStoreLock() { release(); }

// flock has no time limit of its own, so the wait is a series of tries with
// growing pauses. Reading the directory is all that opening it needs.
int PosixStoreLock::acquire() {
  if (held()) return 0;
  const int fd = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    failure_ = "the store lock cannot be taken: the store directory cannot be opened (" +
               std::string(std::strerror(errno)) + ")";
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait_;
  for (std::chrono::milliseconds pause = FIRST_PAUSE;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      failure_ = "the store lock cannot be taken (" + std::string(std::strerror(errno)) + ")";
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      failure_ = "the store is locked by another program, which did not let go within " + wait_text(wait_);
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, LONGEST_PAUSE);
  }
  ::close(fd);
  return -1;
}

// Closing the only descriptor of the open directory drops the flock.
void PosixStoreLock::release() {
  if (!held()) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace crate
