#include "platform/serial_line_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace crate {
namespace {

// A line whose other end stops reading fills up (a pseudo-terminal that
// nobody reads, a device that takes nothing more); after this long without
// room the bytes waiting to go out are dropped, so that the server never
// hangs in a write.
constexpr int LINE_STALL_MS = 1000;
// Bounds the draining of a pseudo-terminal that is being flooded; past it
// the rest is flushed.
constexpr int MAX_DISCARD_READS = 64;
// How often wait_until_taken looks at what the other end of a
// pseudo-terminal has still to read; a first look only after one such
// interval, as a byte just written reaches that end a moment later.
constexpr int TAKEN_LOOK_MS = 10;
// Linux numbers the program ends of pseudo-terminals (/dev/pts/N) under these
// device majors.
constexpr unsigned PTY_SLAVE_FIRST_MAJOR = 136;
constexpr unsigned PTY_SLAVE_MAJORS = 8;

std::string error_text(int error_number) { return std::strerror(error_number); }

speed_t speed_constant(int bits_per_second) {
  switch (bits_per_second) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 19200: return B19200;
    default: return B9600;  // 9600, and any speed the line does not know
  }
}

// True when the device holds every setting asked for but the character size:
// a pseudo-terminal always carries 8 bits (the line masks to 7 itself), and
// tcsetattr reports that as a failure when nothing else changed.
bool only_size_refused(int fd, const termios& wanted) {
  termios now{};
  if (::tcgetattr(fd, &now) != 0) return false;
  const tcflag_t not_size = ~static_cast<tcflag_t>(CSIZE);
  return now.c_iflag == wanted.c_iflag && now.c_oflag == wanted.c_oflag && now.c_lflag == wanted.c_lflag &&
         (now.c_cflag & not_size) == (wanted.c_cflag & not_size) && ::cfgetospeed(&now) == ::cfgetospeed(&wanted);
}

// Raw, 7 data bits (or 8), no parity, 1 stop bit, no flow control. A blocking read
// takes what there is once a byte is in, or nothing after `read_tenths`
// tenths of a second (0: a blocking read waits for a byte without end).
bool set_line_mode(int fd, speed_t speed, cc_t read_tenths = 0, int data_bits = 7) {
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return false;
  ::cfmakeraw(&mode);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  mode.c_cflag |= (data_bits == 8 ? CS8 : CS7) | CLOCAL | CREAD;
  mode.c_cc[VMIN] = read_tenths == 0 ? 1 : 0;
  mode.c_cc[VTIME] = read_tenths;
  ::cfsetispeed(&mode, speed);
  ::cfsetospeed(&mode, speed);
  while (::tcsetattr(fd, TCSANOW, &mode) != 0) {
    if (errno != EINTR) return errno == EINVAL && only_size_refused(fd, mode);
  }
  return true;
}

// True when fd is the program end of a pseudo-terminal, such as the COM1 link
// that a server publishes; false for a serial device, and where the host
// does not tell.
bool pseudo_terminal_program_end(int fd) {
#ifdef __linux__
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const unsigned device_major = major(status.st_rdev);
  return device_major >= PTY_SLAVE_FIRST_MAJOR && device_major < PTY_SLAVE_FIRST_MAJOR + PTY_SLAVE_MAJORS;
#else
  (void)fd;
  return false;
#endif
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

void copy_path(std::array<char, SERIAL_PATH_SIZE>& to, std::string_view from) {
  to.fill('\0');
  std::memcpy(to.data(), from.data(), std::min(from.size(), to.size() - 1));
}

PosixSerialLine::PosixSerialLine(int fd, int slave_fd, SerialLock lock)
    : fd_(fd), slave_fd_(slave_fd), lock_(lock), program_end_(pseudo_terminal_program_end(fd)) {}

PosixSerialLine::~PosixSerialLine() {
  if (found_mode_ != nullptr) ::tcsetattr(fd_, TCSANOW, found_mode_.get());
  if (slave_fd_ < 0 && lock_ == SerialLock::EXCLUSIVE) ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  if (slave_fd_ >= 0) ::close(slave_fd_);
  if (wait_fd_ >= 0) ::close(wait_fd_);
}

std::unique_ptr<PosixSerialLine> PosixSerialLine::open_device(const std::string& path, std::string& error,
                                                              SerialLock lock) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = (errno == EBUSY ? path + " is in use by another program" : "Can't open " + path + ": " + error_text(errno));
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
    error =
        errno == EWOULDBLOCK ? path + " is in use by another program" : "Can't lock " + path + ": " + error_text(errno);
    line->lock_ = SerialLock::SHARED;  // TIOCEXCL was not set: leave it alone
    return nullptr;
  }
  auto found = std::make_unique<termios>();
  if (::tcgetattr(fd, found.get()) == 0) line->found_mode_ = std::move(found);
  // Before TIOCEXCL, which refuses every later open of the device.
  line->wait_fd_ = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (lock == SerialLock::EXCLUSIVE) ::ioctl(fd, TIOCEXCL);
  if (!line->configure(fd, DEFAULT_LINE_SPEED)) {
    error = "Can't set up " + path + ": " + error_text(errno);
    return nullptr;
  }
  line->set_dtr_rts(true);
  return line;
}

std::unique_ptr<PosixSerialLine> PosixSerialLine::open_pseudo_terminal(const std::string& port_name,
                                                                       std::string& error) {
  const std::string failure = "Can't open a pseudo-terminal for " + port_name + ": ";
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
  if (!line->configure(master, DEFAULT_LINE_SPEED) || !set_line_mode(slave, speed_constant(DEFAULT_LINE_SPEED)) ||
      ::flock(slave, LOCK_SH | LOCK_NB) != 0) {
    error = failure + error_text(errno);
    return nullptr;
  }
  return line;
}

bool PosixSerialLine::configure(int fd, int bits_per_second) {
  const auto blocking_tenths = static_cast<cc_t>(wait_fd_ >= 0 ? BLOCKING_READ_WAIT.count() / 100 : 0);
  if (!set_line_mode(fd, speed_constant(bits_per_second), blocking_tenths, data_bits_)) return false;
  speed_ = bits_per_second;
  return true;
}

void PosixSerialLine::set_speed(int bits_per_second) { configure(fd_, bits_per_second); }

void PosixSerialLine::apply(const LineSettings& settings) {
  data_bits_ = settings.data_bits == 8 ? 8 : 7;
  read_mask_ = data_bits_ == 8 ? EIGHT_BIT_MASK : SEVEN_BIT_MASK;
  configure(fd_, settings.bits_per_second);
}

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
    const int ready = poll_one(fd_, POLLOUT, LINE_STALL_MS, revents);
    if (ready == 0) make_room();
    if (ready > 0 && (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
  }
  // On a pseudo-terminal, at either end, the bytes are with the other end once written.
  if (!on_pseudo_terminal()) {
    while (::tcdrain(fd_) != 0 && errno == EINTR) {
    }
  }
}

bool PosixSerialLine::wait_until_taken(std::chrono::milliseconds limit) {
  if (!pseudo_terminal()) return true;
  int left = -1;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (bool empty_before = false;;) {
    ::poll(nullptr, 0, TAKEN_LOOK_MS);
    int waiting = 0;
    if (::ioctl(slave_fd_, FIONREAD, &waiting) != 0) return true;  // it cannot tell
    if (waiting == 0 && empty_before) return true;
    empty_before = waiting == 0;
    if (waiting != left) {  // the other end is reading: wait on
      left = waiting;
      deadline = std::chrono::steady_clock::now() + limit;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

void PosixSerialLine::make_room() {
  // Nobody has read the other end for a while: drop what waits there rather
  // than hang the server; the transfer then fails as a lost packet would.
  // The line's own pseudo-terminal drops all that its other end holds; on any
  // other line, what this end has queued for sending (at the program end of
  // another program's pseudo-terminal, that is what waits for that program
  // beyond the little its terminal has taken in already).
  if (pseudo_terminal()) {
    ::tcflush(slave_fd_, TCIFLUSH);
  } else {
    ::tcflush(fd_, TCOFLUSH);
  }
}

std::optional<std::uint8_t> PosixSerialLine::read_byte(std::chrono::milliseconds wait) {
  // Most bytes of a packet are already in the buffer: no clock, no system call.
  if (read_position_ < read_length_) return read_buffer_[read_position_++];
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (bool first = true; read_position_ == read_length_; first = false) {
    ssize_t count = -1;
    if (first && wait == BLOCKING_READ_WAIT && wait_fd_ >= 0) {
      // Nothing after the whole wait, or a hang-up: 0, as a device gone.
      count = ::read(wait_fd_, read_buffer_.data(), read_buffer_.size());
    } else {
      short revents = 0;
      const int ready = poll_one(fd_, POLLIN, milliseconds_until(deadline), revents);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      count = (revents & POLLIN) != 0 ? ::read(fd_, read_buffer_.data(), read_buffer_.size()) : -1;
    }
    if (count > 0) {
      read_position_ = 0;
      read_length_ = static_cast<std::size_t>(count);
      for (std::size_t i = 0; i < read_length_; ++i) read_buffer_[i] &= read_mask_;
      // A short read took all there was.
      emptied_at_ = read_length_ < read_buffer_.size() ? std::chrono::steady_clock::now() : NEVER_EMPTIED;
    } else if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      // A time-out, a hang-up or a device gone: wait out the time rather than spin.
      sleep_until(deadline);
      return std::nullopt;
    }
  }
  return read_buffer_[read_position_++];
}

bool PosixSerialLine::read_until_empty() {
  for (int reads = 0; reads < MAX_DISCARD_READS; ++reads) {
    const ssize_t count = ::read(fd_, read_buffer_.data(), read_buffer_.size());
    if (count > 0 || (count < 0 && errno == EINTR)) continue;
    if (count < 0 && errno == EAGAIN) {
      emptied_at_ = std::chrono::steady_clock::now();
      return true;
    }
    return false;
  }
  return false;
}

void PosixSerialLine::discard_input() {
  read_position_ = 0;
  read_length_ = 0;
  if (on_pseudo_terminal() && std::chrono::steady_clock::now() - emptied_at_ < QUIET_AFTER_EMPTYING) return;
  // A read that finds a pseudo-terminal's buffer empty first waits for the
  // bytes still on their way to it, so reading until nothing is left drops
  // all that the other end sent, as a flush does, and costs less.
  // A device's driver holds bytes that only a flush reaches; so does a
  // pseudo-terminal being flooded, or one whose other end has closed.
  if (on_pseudo_terminal() && read_until_empty()) return;
  ::tcflush(fd_, TCIFLUSH);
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

}  // namespace crate
