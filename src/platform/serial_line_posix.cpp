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
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace crate {
namespace {

// Linux numbers the program ends of pseudo-terminals (/dev/pts/N) under these
// device majors, and their other ends (ptmx and the old BSD masters) under
// these.
constexpr unsigned PTY_SLAVE_FIRST_MAJOR = 136;
constexpr unsigned PTY_SLAVE_MAJORS = 8;
constexpr unsigned PTY_MASTER_FIRST_MAJOR = 128;
constexpr unsigned PTY_MASTER_MAJORS = 8;
constexpr unsigned PTMX_MAJOR = 5;
constexpr unsigned PTMX_MINOR = 2;
// How often wait_until_taken looks at what the other end of a
// pseudo-terminal has still to read; a first look only after one such
// interval, as a byte just written reaches that end a moment later.
constexpr int TAKEN_LOOK_MS = 10;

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

// Raw, 7 data bits (or 8), no parity, 1 stop bit, no flow control. A
// blocking read takes what there is once a byte is in, or nothing after
// `read_tenths` tenths of a second (0: a blocking read waits for a byte
// without end). False with errno telling why.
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
    if (errno != EINTR) {
      const int reason = errno;
      if (reason == EINVAL && only_size_refused(fd, mode)) return true;
      errno = reason;
      return false;
    }
  }
  return true;
}

// Either end of a pseudo-terminal, by its device numbers (Linux); false for
// a serial device, and where the host does not tell.
bool pseudo_terminal_device(int fd, bool program_end_only) {
#ifdef __linux__
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const unsigned device_major = major(status.st_rdev);
  if (device_major >= PTY_SLAVE_FIRST_MAJOR && device_major < PTY_SLAVE_FIRST_MAJOR + PTY_SLAVE_MAJORS) return true;
  if (program_end_only) return false;
  return (device_major >= PTY_MASTER_FIRST_MAJOR && device_major < PTY_MASTER_FIRST_MAJOR + PTY_MASTER_MAJORS) ||
         (device_major == PTMX_MAJOR && minor(status.st_rdev) == PTMX_MINOR);
#else
  (void)fd;
  (void)program_end_only;
  return false;
#endif
}

// Asks the driver of a serial device to hand received bytes on at once (a USB
// adapter otherwise holds them until its latency timer runs out). What the
// log is to say about it; empty when it was done or means nothing here.
std::string ask_for_low_latency(int fd) {
#ifdef __linux__
  if (pseudo_terminal_device(fd, false)) return {};
  serial_struct serial{};
  if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) return low_latency_note(errno);
  if ((serial.flags & ASYNC_LOW_LATENCY) != 0) return {};
  serial.flags |= ASYNC_LOW_LATENCY;
  if (::ioctl(fd, TIOCSSERIAL, &serial) != 0) return low_latency_note(errno);
  return {};
#else
  (void)fd;
  return {};
#endif
}

}  // namespace

std::string low_latency_note(int error_number) {
  return "low latency refused by the driver (" + error_text(error_number) +
         "): received bytes may wait for the adapter's latency timer";
}

void copy_path(std::array<char, SERIAL_PATH_SIZE>& to, std::string_view from) {
  to.fill('\0');
  std::memcpy(to.data(), from.data(), std::min(from.size(), to.size() - 1));
}

PosixSerialLine::PosixSerialLine(int fd, int slave_fd, SerialLock lock)
    : StreamLine(fd), slave_fd_(slave_fd), lock_(lock) {}

PosixSerialLine::~PosixSerialLine() {
  unregister_exit_cleanup(cleanup_id_, false);
  close_device();
  if (slave_fd_ >= 0) ::close(slave_fd_);
}

void PosixSerialLine::clear_exclusive(void* line, bool /*from_signal*/) {
  const int fd = static_cast<PosixSerialLine*>(line)->exclusive_fd_.load();
  if (fd >= 0) ::ioctl(fd, TIOCNXCL);
}

void PosixSerialLine::close_device() {
  // The device is left with the settings it had.
  if (found_mode_ != nullptr && fd() >= 0) ::tcsetattr(fd(), TCSANOW, found_mode_.get());
  found_mode_.reset();
  // The flag belongs to the device, not to this descriptor: left set, it
  // refuses every later open while another program holds the device.
  const int exclusive = exclusive_fd_.exchange(-1);
  if (exclusive >= 0) ::ioctl(exclusive, TIOCNXCL);
  if (fd() >= 0) ::close(fd());
  set_fd(-1);
  if (wait_fd_ >= 0) ::close(wait_fd_);
  wait_fd_ = -1;
}

bool PosixSerialLine::open_path(std::string& error) {
  const std::string path = device_.data();
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = (errno == EBUSY ? path + " is in use by another program" : "Can't open " + path + ": " + error_text(errno));
    return false;
  }
  set_fd(fd);
  const auto fail = [&](std::string text) {
    error = std::move(text);
    close_device();
    return false;
  };
  if (::isatty(fd) != 1) return fail("Can't use " + path + ": not a serial device");
  const int lock_operation = (lock_ == SerialLock::EXCLUSIVE ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (::flock(fd, lock_operation) != 0) {
    return fail(errno == EWOULDBLOCK ? path + " is in use by another program"
                                     : "Can't lock " + path + ": " + error_text(errno));
  }
  program_end_ = pseudo_terminal_device(fd, true);
  auto found = std::make_unique<termios>();
  if (::tcgetattr(fd, found.get()) == 0) found_mode_ = std::move(found);
  // CLOCAL first, so that the second open does not wait for a carrier.
  if (!set_line_mode(fd, speed_constant(speed_), 0, data_bits_)) {
    return fail("Can't set up " + path + ": " + error_text(errno));
  }
  // Before TIOCEXCL, which refuses every later open of the device.
  wait_fd_ = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (!configure(fd, speed_)) return fail("Can't set up " + path + ": " + error_text(errno));
  if (lock_ == SerialLock::EXCLUSIVE && ::ioctl(fd, TIOCEXCL) == 0) exclusive_fd_.store(fd);
  struct stat status {};
  device_number_ = ::fstat(fd, &status) == 0 ? status.st_rdev : 0;
  set_dtr_rts(true);
  open_note_ = ask_for_low_latency(fd);
  return true;
}

std::unique_ptr<PosixSerialLine> PosixSerialLine::open_device(const std::string& path, std::string& error,
                                                              SerialLock lock) {
  std::unique_ptr<PosixSerialLine> line(new PosixSerialLine(-1, -1, lock));
  copy_path(line->device_, path);
  if (!line->open_path(error)) return nullptr;
  if (lock == SerialLock::EXCLUSIVE)
    line->cleanup_id_ = register_exit_cleanup(&PosixSerialLine::clear_exclusive, line.get());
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

int PosixSerialLine::set_speed(int bits_per_second, std::string& error) {
  if (configure(fd(), bits_per_second)) return 0;
  error = "Can't set " + device() + " to " + std::to_string(bits_per_second) + " bit/s: " + error_text(errno);
  return -1;
}

int PosixSerialLine::apply(const LineSettings& settings, std::string& error) {
  data_bits_ = settings.data_bits == 8 ? 8 : 7;
  set_read_mask(data_bits_ == 8 ? EIGHT_BIT_MASK : SEVEN_BIT_MASK);
  return set_speed(settings.bits_per_second, error);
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

bool PosixSerialLine::reopen(std::chrono::milliseconds wait) {
  if (!lost()) return true;
  if (!can_come_back()) return false;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    close_device();
    std::string error;
    if (open_path(error)) {
      found_again();
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    sleep_until(std::min(deadline, now + REOPEN_INTERVAL));
  }
}

void PosixSerialLine::check_path() {
  if (!can_come_back() || lost()) return;
  struct stat status {};
  if (::stat(device_.data(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) lose(LOST_GONE);
    return;
  }
  if (!S_ISCHR(status.st_mode) || status.st_rdev != device_number_) lose(LOST_GONE);
}

std::ptrdiff_t PosixSerialLine::read_waiting(std::span<std::uint8_t> into, int timeout_ms) {
  if (timeout_ms != BLOCKING_READ_WAIT.count() || wait_fd_ < 0) {
    const std::ptrdiff_t count = StreamLine::read_waiting(into, timeout_ms);
    if (count == 0 && timeout_ms > 0) check_path();
    return lost() ? -1 : count;
  }
  const ssize_t count = ::read(wait_fd_, into.data(), into.size());
  if (count > 0) return count;
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  if (count < 0) {
    lose(errno);
    return -1;
  }
  // Nothing after the whole wait, or a hang-up, which ends the wait at once:
  // the line's own descriptor tells which.
  short revents = 0;
  if (poll_one(fd(), POLLIN, 0, revents) > 0 && hung_up(revents)) return read_now(into);
  check_path();
  return lost() ? -1 : 0;
}

std::string PosixSerialLine::describe_loss(int code) const {
  return code == EIO ? StreamLine::describe_loss(LOST_HANG_UP) : StreamLine::describe_loss(code);
}

bool PosixSerialLine::make_room() {
  // Nobody has read the other end for a while: drop what waits there rather
  // than hang the server; the transfer then fails as a lost packet would.
  // The line's own pseudo-terminal drops all that its other end holds; on any
  // other line, what this end has queued for sending (at the program end of
  // another program's pseudo-terminal, that is what waits for that program
  // beyond the little its terminal has taken in already).
  if (pseudo_terminal()) {
    ::tcflush(slave_fd_, TCIFLUSH);
  } else {
    ::tcflush(fd(), TCOFLUSH);
  }
  return true;
}

void PosixSerialLine::after_write() {
  // On a pseudo-terminal, at either end, the bytes are with the other end once written.
  if (on_pseudo_terminal()) return;
  while (::tcdrain(fd()) != 0 && errno == EINTR) {
  }
}

void PosixSerialLine::flush_unread_input() { ::tcflush(fd(), TCIFLUSH); }

ModemStatus PosixSerialLine::modem_status() {
  int lines = 0;
  if (::ioctl(fd(), TIOCMGET, &lines) != 0) return ModemStatus{};
  return ModemStatus{(lines & TIOCM_DSR) != 0, (lines & TIOCM_CTS) != 0};
}

void PosixSerialLine::set_dtr_rts(bool on) {
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd(), on ? TIOCMBIS : TIOCMBIC, &lines);  // a pseudo-terminal has none
}

}  // namespace crate
