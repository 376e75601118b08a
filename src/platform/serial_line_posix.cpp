#include "platform/serial_line_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace crate {
namespace {

// A pseudo-terminal whose other end nobody reads fills up; after this long
// without room the unread bytes there are dropped.
constexpr int PTY_STALL_MS = 1000;
// Bounds the draining of a pseudo-terminal that is being flooded.
constexpr int MAX_DISCARD_READS = 64;

std::string error_text(int error_number) { return std::strerror(error_number); }

speed_t speed_constant(int bits_per_second) {
  switch (bits_per_second) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    default: return B9600;  // 9600, and any speed the line does not know
  }
}

void copy_path(std::array<char, SERIAL_PATH_SIZE>& to, const std::string& from) {
  to.fill('\0');
  std::memcpy(to.data(), from.data(), std::min(from.size(), to.size() - 1));
}

// True when the device holds every setting asked for but the character size:
// a pseudo-terminal always carries 8 bits (the line masks to 7 itself), and
// tcsetattr reports that as a failure when nothing else changed.
bool only_size_refused(int fd, const termios& wanted) {
  termios now{};
  if (::tcgetattr(fd, &now) != 0) return false;
  const tcflag_t not_size = ~static_cast<tcflag_t>(CSIZE);
  return now.c_iflag == wanted.c_iflag && now.c_oflag == wanted.c_oflag &&
         now.c_lflag == wanted.c_lflag && (now.c_cflag & not_size) == (wanted.c_cflag & not_size) &&
         ::cfgetospeed(&now) == ::cfgetospeed(&wanted);
}

// Raw, 7 data bits, no parity, 1 stop bit, no flow control, reads of one byte.
bool set_line_mode(int fd, speed_t speed) {
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return false;
  ::cfmakeraw(&mode);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  mode.c_cflag |= CS7 | CLOCAL | CREAD;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  ::cfsetispeed(&mode, speed);
  ::cfsetospeed(&mode, speed);
  while (::tcsetattr(fd, TCSANOW, &mode) != 0) {
    if (errno != EINTR) return errno == EINVAL && only_size_refused(fd, mode);
  }
  return true;
}

int poll_one(int fd, short events, int timeout_ms, short& revents) {
  pollfd p{fd, events, 0};
  const int ready = ::poll(&p, 1, timeout_ms);
  revents = p.revents;
  return ready;
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void sleep_until(std::chrono::steady_clock::time_point deadline) {
  for (int left = milliseconds_until(deadline); left > 0; left = milliseconds_until(deadline)) {
    ::poll(nullptr, 0, left);
  }
}

}  // namespace

PosixSerialLine::PosixSerialLine(int fd, int slave_fd, SerialLock lock)
    : fd_(fd), slave_fd_(slave_fd), lock_(lock) {}

PosixSerialLine::~PosixSerialLine() {
  unregister_exit_cleanup(cleanup_id_, true);
  if (slave_fd_ < 0 && lock_ == SerialLock::EXCLUSIVE) ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  if (slave_fd_ >= 0) ::close(slave_fd_);
}

std::unique_ptr<PosixSerialLine> PosixSerialLine::open_device(const std::string& path,
                                                              std::string& error,
                                                              SerialLock lock) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = (errno == EBUSY ? path + " is in use by another program"
                            : "Can't open " + path + ": " + error_text(errno));
    return nullptr;
  }
  std::unique_ptr<PosixSerialLine> line(new PosixSerialLine(fd, -1, lock));
  copy_path(line->device_, path);
  if (::isatty(fd) != 1) {
    error = "Can't use " + path + ": not a serial device";
    line->lock_ = SerialLock::SHARED;  // nothing to undo at close
    return nullptr;
  }
  const int lock_operation = (lock == SerialLock::EXCLUSIVE ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (::flock(fd, lock_operation) != 0) {
    error = errno == EWOULDBLOCK ? path + " is in use by another program"
                                 : "Can't lock " + path + ": " + error_text(errno);
    line->lock_ = SerialLock::SHARED;  // TIOCEXCL was not set: leave it alone
    return nullptr;
  }
  if (lock == SerialLock::EXCLUSIVE) ::ioctl(fd, TIOCEXCL);
  if (!line->configure(fd, DEFAULT_LINE_SPEED)) {
    error = "Can't set up " + path + ": " + error_text(errno);
    return nullptr;
  }
  line->set_dtr_rts(true);
  return line;
}

std::unique_ptr<PosixSerialLine> PosixSerialLine::open_pseudo_terminal(const std::string& link_name,
                                                                       std::string& error) {
  const std::string failure = "Can't open a pseudo-terminal for " + link_name + ": ";
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    error = failure + error_text(errno);
    return nullptr;
  }
  std::array<char, SERIAL_PATH_SIZE> slave_path{};
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, slave_path.data(), slave_path.size()) != 0) {
    error = failure + error_text(errno);
    ::close(master);
    return nullptr;
  }
  const int slave = ::open(slave_path.data(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) {
    error = failure + error_text(errno);
    ::close(master);
    return nullptr;
  }
  std::unique_ptr<PosixSerialLine> line(new PosixSerialLine(master, slave, SerialLock::SHARED));
  line->device_ = slave_path;
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  // The other end starts raw as well (no echo of what the line sends), until
  // the program there sets its own mode.
  if (!line->configure(master, DEFAULT_LINE_SPEED) ||
      !set_line_mode(slave, speed_constant(DEFAULT_LINE_SPEED)) || ::flock(slave, LOCK_SH | LOCK_NB) != 0) {
    error = failure + error_text(errno);
    return nullptr;
  }
  if (!line->publish_link(link_name, error)) return nullptr;
  return line;
}

bool PosixSerialLine::publish_link(const std::string& link_name, std::string& error) {
  std::array<char, SERIAL_PATH_SIZE> cwd{};
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    error = "Can't publish the " + link_name + " link: " + error_text(errno);
    return false;
  }
  const std::string link_path = std::string(cwd.data()) + "/" + link_name;
  struct stat status {};
  if (::lstat(link_path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) &&
      ::stat(link_path.c_str(), &status) != 0 && errno == ENOENT) {
    ::unlink(link_path.c_str());  // left dangling by a program that was killed
  }
  if (::symlink(device_.data(), link_path.c_str()) != 0) {
    error = errno == EEXIST ? link_name + " is in use by another program"
                            : "Can't publish the " + link_name + " link: " + error_text(errno);
    return false;
  }
  copy_path(link_path_, link_path);
  cleanup_id_ = register_exit_cleanup(&PosixSerialLine::remove_link, this);
  return true;
}

void PosixSerialLine::remove_link(void* line, bool /*from_signal*/) {
  auto* const self = static_cast<PosixSerialLine*>(line);
  if (self->link_path_[0] == '\0') return;
  std::array<char, SERIAL_PATH_SIZE> target{};
  const ssize_t length = ::readlink(self->link_path_.data(), target.data(), target.size() - 1);
  // Another program may have put its own link there since: leave that one.
  if (length > 0 && std::strcmp(target.data(), self->device_.data()) == 0) {
    ::unlink(self->link_path_.data());
  }
  self->link_path_[0] = '\0';
}

bool PosixSerialLine::configure(int fd, int bits_per_second) {
  if (!set_line_mode(fd, speed_constant(bits_per_second))) return false;
  speed_ = bits_per_second;
  return true;
}

void PosixSerialLine::set_speed(int bits_per_second) { configure(fd_, bits_per_second); }

void PosixSerialLine::write(std::span<const std::uint8_t> bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t count = ::write(fd_, bytes.data() + sent, bytes.size() - sent);
    if (count > 0) {
      sent += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno != EAGAIN) return;  // the device is gone: nothing more to do
    short revents = 0;
    const int ready = poll_one(fd_, POLLOUT, pseudo_terminal() ? PTY_STALL_MS : -1, revents);
    if (ready == 0) make_room_on_pseudo_terminal();
    if (ready > 0 && (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
  }
  // On a pseudo-terminal the bytes are with the other end once written.
  if (!pseudo_terminal()) {
    while (::tcdrain(fd_) != 0 && errno == EINTR) {
    }
  }
}

void PosixSerialLine::make_room_on_pseudo_terminal() {
  // Nobody has read the other end for a while (no program attached): drop what
  // waits there rather than hang the server.
  if (pseudo_terminal()) ::tcflush(slave_fd_, TCIFLUSH);
}

std::optional<std::uint8_t> PosixSerialLine::read_byte(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (read_position_ == read_length_) {
    short revents = 0;
    const int ready = poll_one(fd_, POLLIN, milliseconds_until(deadline), revents);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t count = (revents & POLLIN) != 0
                              ? ::read(fd_, read_buffer_.data(), read_buffer_.size())
                              : -1;
    if (count > 0) {
      read_position_ = 0;
      read_length_ = static_cast<std::size_t>(count);
    } else if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      // A hang-up or a device gone: wait out the time rather than spin.
      sleep_until(deadline);
      return std::nullopt;
    }
  }
  return static_cast<std::uint8_t>(read_buffer_[read_position_++] & SEVEN_BIT_MASK);
}

void PosixSerialLine::discard_input() {
  read_position_ = 0;
  read_length_ = 0;
  ::tcflush(fd_, TCIFLUSH);
  if (!pseudo_terminal()) return;
  for (int reads = 0; reads < MAX_DISCARD_READS; ++reads) {
    if (::read(fd_, read_buffer_.data(), read_buffer_.size()) <= 0 && errno != EINTR) break;
  }
}

ModemStatus PosixSerialLine::modem_status() {
  int lines = 0;
  if (::ioctl(fd_, TIOCMGET, &lines) != 0) return ModemStatus{};
  return ModemStatus{(lines & TIOCM_DSR) != 0, (lines & TIOCM_CTS) != 0};
}

void PosixSerialLine::set_dtr_rts(bool on) {
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &lines);  // a pseudo-terminal has none
}

std::unique_ptr<SerialLine> open_serial_port(int port_number, std::string& error,
                                             std::string& device_shown) {
  if (port_number != 1 && port_number != 2) {
    error = "No serial port COM" + std::to_string(port_number);
    return nullptr;
  }
  const std::string name = "COM" + std::to_string(port_number);
  // Twice: another program may publish its link between the look and ours.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat status {};
    const bool entry = ::lstat(name.c_str(), &status) == 0;
    const bool dangling = entry && S_ISLNK(status.st_mode) && ::stat(name.c_str(), &status) != 0 &&
                          errno == ENOENT;
    if (entry && !dangling) {
      std::array<char, SERIAL_PATH_SIZE> target{};
      const ssize_t length = ::readlink(name.c_str(), target.data(), target.size() - 1);
      const std::string shown = length > 0 ? std::string(target.data()) : name;
      std::unique_ptr<PosixSerialLine> line = PosixSerialLine::open_device(name, error);
      if (line == nullptr) {
        if (shown != name) error += " (" + shown + ")";
        return nullptr;
      }
      device_shown = shown;
      return line;
    }
    std::unique_ptr<PosixSerialLine> line = PosixSerialLine::open_pseudo_terminal(name, error);
    if (line != nullptr) {
      device_shown = line->device() + ", a pseudo-terminal (attach at ./" + name + ")";
      return line;
    }
    if (::lstat(name.c_str(), &status) != 0) return nullptr;  // not a race: a real failure
  }
  return nullptr;
}

}  // namespace crate
