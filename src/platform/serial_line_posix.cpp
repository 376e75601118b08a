#include "platform/serial_line_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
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

constexpr std::size_t MAX_PID_DIGITS = 10;
constexpr mode_t OWNER_RECORD_MODE = 0644;  // narrowed by the umask

std::string owner_record_name(const std::string& link_name) {
  return std::string(OWNER_RECORD_PREFIX) + link_name + OWNER_RECORD_SUFFIX;
}

// Reads a small regular file whole into buffer (signal-safe): its length, or
// -1 when it cannot be read; size when it may be longer.
ssize_t read_small_file(const char* path, char* buffer, std::size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat status {};
  ssize_t total = -1;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    std::size_t have = 0;
    while (have < size) {
      const ssize_t count = ::read(fd, buffer + have, size - have);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        if (count < 0) have = SIZE_MAX;
        break;
      }
      have += static_cast<std::size_t>(count);
    }
    if (have != SIZE_MAX) total = static_cast<ssize_t>(have);
  }
  ::close(fd);
  return total;
}

// Writes the owner record whole to a temporary file beside path, takes an
// exclusive flock on it and renames it into place, so that the record is
// never seen unlocked while its server lives. The descriptor holding the lock
// (the lock goes with the process, however it ends); -1 on failure, with
// errno telling why and no temporary file left. Where the file system has no
// flock the record is written all the same and only its process number tells.
int write_owner_record(const std::string& path, std::string_view text) {
  const std::string temp = path + ".tmp";
  ::unlink(temp.c_str());  // one left by a server killed while it wrote
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                        OWNER_RECORD_MODE);
  if (fd < 0) return -1;
  ::flock(fd, LOCK_EX | LOCK_NB);  // a fresh file: nobody else holds it
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      if (count == 0) errno = ENOSPC;
      break;
    }
    written += static_cast<std::size_t>(count);
  }
  if (written == text.size() && ::rename(temp.c_str(), path.c_str()) == 0) return fd;
  const int reason = errno;
  ::unlink(temp.c_str());
  ::close(fd);
  errno = reason;
  return -1;
}

// Whether the server that wrote a record still holds its lock.
enum class RecordLock { HELD, FREE, UNKNOWN };

RecordLock record_lock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return RecordLock::UNKNOWN;
  RecordLock state = RecordLock::UNKNOWN;
  // Shared: two servers looking at the same record at once do not take each
  // other for its owner.
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    state = RecordLock::FREE;
  } else if (errno == EWOULDBLOCK) {
    state = RecordLock::HELD;
  }
  ::close(fd);
  return state;
}

struct OwnerRecord {
  pid_t pid = 0;
  std::string device;
};

// The owner record at path: "<pid>\n<device>\n", the pid in decimal as
// written (no sign, no leading zero); nullopt for anything else.
std::optional<OwnerRecord> read_owner_record(const std::string& path) {
  std::array<char, OWNER_RECORD_SIZE> text{};
  const ssize_t length = read_small_file(path.c_str(), text.data(), text.size());
  if (length <= 0 || static_cast<std::size_t>(length) == text.size()) return std::nullopt;
  const std::string_view record(text.data(), static_cast<std::size_t>(length));
  const std::size_t newline = record.find('\n');
  if (newline == 0 || newline > MAX_PID_DIGITS || record[0] == '0' || record.back() != '\n') {
    return std::nullopt;
  }
  long long pid = 0;
  for (const char c : record.substr(0, newline)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  const std::string_view device = record.substr(newline + 1, record.size() - newline - 2);
  const bool one_line = device.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos;
  if (pid > INT_MAX || device.empty() || !one_line) return std::nullopt;
  return OwnerRecord{static_cast<pid_t>(pid), std::string(device)};
}

// True only when no process of that number exists (one that runs under
// another user still counts as running).
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

std::string link_target(const std::string& name) {
  std::array<char, SERIAL_PATH_SIZE> target{};
  const ssize_t length = ::readlink(name.c_str(), target.data(), target.size() - 1);
  return length > 0 ? std::string(target.data()) : name;
}

// Who made the link `name` in the current directory to target. The link is a
// server's exactly when an owner record names its target; the user's
// otherwise, wherever it leads (a dangling one too: an adapter unplugged).
// The server lives while it holds the record's lock; a record that nobody
// holds was left by a server that was killed, whatever process has its
// number now (the kernel gives numbers out again, and a server restarted in a
// container often gets its own old one). Without flock on the file system,
// the process number alone tells.
enum class LinkOwner { USER, RUNNING_SERVER, KILLED_SERVER };

LinkOwner link_owner(const std::string& name, const std::string& target) {
  const std::string record_name = owner_record_name(name);
  const std::optional<OwnerRecord> owner = read_owner_record(record_name);
  if (!owner || owner->device != target) return LinkOwner::USER;
  switch (record_lock(record_name)) {
    case RecordLock::HELD: return LinkOwner::RUNNING_SERVER;
    case RecordLock::FREE: return LinkOwner::KILLED_SERVER;
    case RecordLock::UNKNOWN: break;
  }
  return process_gone(owner->pid) ? LinkOwner::KILLED_SERVER : LinkOwner::RUNNING_SERVER;
}

// What the entry COMn in the current directory stands for.
enum class PortEntry { NONE, DEVICE, IN_USE, FAILED };

// Looks at the entry `name`; a link that a killed server left is removed with
// its record (NONE). FAILED when that removal fails, with a message in error.
PortEntry look_at_entry(const std::string& name, std::string& error) {
  struct stat status {};
  if (::lstat(name.c_str(), &status) != 0) return PortEntry::NONE;
  if (!S_ISLNK(status.st_mode)) return PortEntry::DEVICE;
  switch (link_owner(name, link_target(name))) {
    case LinkOwner::USER: return PortEntry::DEVICE;
    case LinkOwner::RUNNING_SERVER: return PortEntry::IN_USE;
    case LinkOwner::KILLED_SERVER: break;
  }
  if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
    error = "Can't publish the " + name + " link: " + error_text(errno);
    return PortEntry::FAILED;
  }
  ::unlink(owner_record_name(name).c_str());
  return PortEntry::NONE;
}

// An exclusive flock on the current directory while it lives: servers that
// start there at once take turns at looking at COMn and publishing theirs.
// Without one (a directory that cannot be opened or locked) they go on
// unlocked.
class DirectoryTurn {
 public:
  DirectoryTurn() : fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~DirectoryTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirectoryTurn(const DirectoryTurn&) = delete;
  DirectoryTurn& operator=(const DirectoryTurn&) = delete;

 private:
  int fd_;
};

}  // namespace

PosixSerialLine::PosixSerialLine(int fd, int slave_fd, SerialLock lock)
    : fd_(fd), slave_fd_(slave_fd), lock_(lock), program_end_(pseudo_terminal_program_end(fd)) {}

PosixSerialLine::~PosixSerialLine() {
  if (cleanup_id_ == NO_EXIT_CLEANUP) {
    remove_link(this, false);  // the registry was full, or nothing was published
  } else {
    unregister_exit_cleanup(cleanup_id_, true);
  }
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
  const std::string failure = "Can't publish the " + link_name + " link: ";
  std::array<char, SERIAL_PATH_SIZE> cwd{};
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    error = failure + error_text(errno);
    return false;
  }
  const std::string link_path = std::string(cwd.data()) + "/" + link_name;
  const std::string owner_path = std::string(cwd.data()) + "/" + owner_record_name(link_name);
  if (owner_path.size() >= owner_path_.size() || link_path.size() >= link_path_.size()) {
    error = failure + error_text(ENAMETOOLONG);
    return false;
  }
  // The record goes first: a server killed between the two leaves a record
  // without a link, which does no harm, never a link without a record.
  const std::string record = std::to_string(::getpid()) + "\n" + device_.data() + "\n";
  owner_record_length_ = std::min(record.size(), owner_record_.size());
  std::memcpy(owner_record_.data(), record.data(), owner_record_length_);
  owner_fd_ = write_owner_record(owner_path, record);
  if (owner_fd_ < 0) {
    error = failure + error_text(errno);
    return false;
  }
  copy_path(owner_path_, owner_path);
  if (::symlink(device_.data(), link_path.c_str()) != 0) {
    error = errno == EEXIST ? link_name + " is in use by another program" : failure + error_text(errno);
    remove_link(this, false);  // takes the record back
    return false;
  }
  copy_path(link_path_, link_path);
  cleanup_id_ = register_exit_cleanup(&PosixSerialLine::remove_link, this);
  return true;
}

void PosixSerialLine::remove_link(void* line, bool /*from_signal*/) {
  auto* const self = static_cast<PosixSerialLine*>(line);
  if (self->link_path_[0] != '\0') {
    std::array<char, SERIAL_PATH_SIZE> target{};
    const ssize_t length = ::readlink(self->link_path_.data(), target.data(), target.size() - 1);
    // Another program may have put its own link there since: leave that one.
    if (length > 0 && std::strcmp(target.data(), self->device_.data()) == 0) {
      ::unlink(self->link_path_.data());
    }
    self->link_path_[0] = '\0';
  }
  // After the link, so that a link is never seen without its record; and only
  // while the record is this line's (another server may have written its own).
  if (self->owner_path_[0] != '\0') {
    std::array<char, OWNER_RECORD_SIZE> now{};
    const ssize_t length = read_small_file(self->owner_path_.data(), now.data(), now.size());
    if (length >= 0 && static_cast<std::size_t>(length) == self->owner_record_length_ &&
        std::memcmp(now.data(), self->owner_record_.data(), self->owner_record_length_) == 0) {
      ::unlink(self->owner_path_.data());
    }
    self->owner_path_[0] = '\0';
  }
  if (self->owner_fd_ >= 0) ::close(self->owner_fd_);  // the record's lock, last
  self->owner_fd_ = -1;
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
  if (read_position_ < read_length_) {
    return static_cast<std::uint8_t>(read_buffer_[read_position_++] & SEVEN_BIT_MASK);
  }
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
      // A short read took all there was.
      emptied_at_ = read_length_ < read_buffer_.size() ? std::chrono::steady_clock::now() : NEVER_EMPTIED;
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

namespace {

// Opens the entry `name` in the current directory as the device.
std::unique_ptr<SerialLine> open_port_entry(const std::string& name, std::string& error,
                                            std::string& device_shown) {
  const std::string shown = link_target(name);
  std::unique_ptr<PosixSerialLine> line = PosixSerialLine::open_device(name, error);
  if (line == nullptr) {
    if (shown != name) error += " (" + shown + ")";
    return nullptr;
  }
  device_shown = shown;
  return line;
}

}  // namespace

std::unique_ptr<SerialLine> open_serial_port(int port_number, std::string& error,
                                             std::string& device_shown) {
  if (port_number != 1 && port_number != 2) {
    error = "No serial port COM" + std::to_string(port_number);
    return nullptr;
  }
  const std::string name = "COM" + std::to_string(port_number);
  const DirectoryTurn turn;
  // Twice: a program that takes no turn may publish its link between the look
  // and ours.
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (look_at_entry(name, error)) {
      case PortEntry::DEVICE: return open_port_entry(name, error, device_shown);
      case PortEntry::IN_USE:
        error = name + " is in use by another program (" + link_target(name) + ")";
        return nullptr;
      case PortEntry::FAILED: return nullptr;
      case PortEntry::NONE: break;
    }
    std::unique_ptr<PosixSerialLine> line = PosixSerialLine::open_pseudo_terminal(name, error);
    if (line != nullptr) {
      device_shown = line->device() + ", a pseudo-terminal (attach at ./" + name + ")";
      return line;
    }
    struct stat status {};
    if (::lstat(name.c_str(), &status) != 0) return nullptr;  // not a race: a real failure
  }
  return nullptr;
}

std::unique_ptr<SerialLine> open_server_line(const std::string& device, int port_number, std::string& error,
                                             std::string& device_shown) {
  if (device.empty()) return open_serial_port(port_number, error, device_shown);
  device_shown = device;
  return PosixSerialLine::open_device(device, error);
}

}  // namespace crate
