#include "platform/com_link_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/exit_cleanup_posix.h"
#include "platform/file_replacement_posix.h"
#include "platform/process_posix.h"

namespace crate {
namespace {

std::string error_text(int error_number) { return std::strerror(error_number); }

constexpr mode_t OWNER_RECORD_MODE = 0644;  // narrowed by the umask
// Where the kernel makes the program ends of pseudo-terminals (devpts).
constexpr std::string_view PSEUDO_TERMINAL_DIRECTORY = "/dev/pts/";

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
  const std::string temp = path + std::string(ENTRY_TEMPORARY_SUFFIX);
  ::unlink(temp.c_str());  // one left by a server killed while it wrote
  const int fd =
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, OWNER_RECORD_MODE);
  if (fd < 0) return -1;
  ::flock(fd, LOCK_EX | LOCK_NB);  // a fresh file: nobody else holds it
  if (write_whole(fd, text.data(), text.size()) == 0 && ::rename(temp.c_str(), path.c_str()) == 0) return fd;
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
  if (newline == std::string_view::npos || record.back() != '\n') return std::nullopt;
  const std::optional<pid_t> pid = process_number(record.substr(0, newline));
  const std::string_view device = record.substr(newline + 1, record.size() - newline - 2);
  const bool one_line = device.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos;
  if (!pid || device.empty() || !one_line) return std::nullopt;
  return OwnerRecord{*pid, std::string(device)};
}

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

// What the entry COMn in the current directory stands for: nothing, the
// user's device, a running server's link, or the link of a killed server,
// which a new one replaces.
enum class PortEntry { NONE, DEVICE, IN_USE, STALE };

PortEntry look_at_entry(const std::string& name) {
  struct stat status {};
  if (::lstat(name.c_str(), &status) != 0) return PortEntry::NONE;
  if (!S_ISLNK(status.st_mode)) return PortEntry::DEVICE;
  switch (link_owner(name, link_target(name))) {
    case LinkOwner::USER: return PortEntry::DEVICE;
    case LinkOwner::RUNNING_SERVER: return PortEntry::IN_USE;
    case LinkOwner::KILLED_SERVER: break;
  }
  return PortEntry::STALE;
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

// A pseudo-terminal line published as the link `name` in the current
// directory, with its owner record beside it; both go when the line is
// destroyed (before the line closes its ends) or the program ends.
class PublishedLine final : public SerialLine {
 public:
  // Opens the pseudo-terminal and publishes it. With replace, the link of a
  // killed server is there and the new one takes its place in one rename, so
  // that a client never finds no link; otherwise an entry of that name
  // already there is left alone ("COM1 is in use by another program").
  // nullptr on failure, with a message in error and nothing left behind;
  // device_shown as open_serial_port gives it.
  static std::unique_ptr<SerialLine> open(const std::string& name, bool replace, std::string& error,
                                          std::string& device_shown) {
    std::unique_ptr<PosixSerialLine> line = PosixSerialLine::open_pseudo_terminal(name, error);
    if (line == nullptr) return nullptr;
    std::unique_ptr<PublishedLine> published(new PublishedLine(std::move(line)));
    if (!published->publish_link(name, replace, error)) return nullptr;
    device_shown = published->line_->device() + ", a pseudo-terminal (attach at ./" + name + ")";
    return published;
  }

  ~PublishedLine() override {
    if (cleanup_id_ == NO_EXIT_CLEANUP) {
      remove_link(this, false);  // the registry was full, or nothing was published
    } else {
      unregister_exit_cleanup(cleanup_id_, true);
    }
  }
  PublishedLine(const PublishedLine&) = delete;
  PublishedLine& operator=(const PublishedLine&) = delete;

  int set_speed(int bits_per_second, std::string& error) override { return line_->set_speed(bits_per_second, error); }
  int apply(const LineSettings& settings, std::string& error) override { return line_->apply(settings, error); }
  void write(std::span<const std::uint8_t> bytes) override { line_->write(bytes); }
  std::optional<std::uint8_t> read_byte(std::chrono::milliseconds wait) override { return line_->read_byte(wait); }
  std::span<const std::uint8_t> buffered() override { return line_->buffered(); }
  void take_buffered(std::size_t count) override { line_->take_buffered(count); }
  bool wait_until_taken(std::chrono::milliseconds limit) override { return line_->wait_until_taken(limit); }
  void discard_input() override { line_->discard_input(); }
  void discard_before_mark() override { line_->discard_before_mark(); }
  void wait_for_input(bool input_counts) override { line_->wait_for_input(input_counts); }
  ModemStatus modem_status() override { return line_->modem_status(); }
  void set_dtr_rts(bool on) override { line_->set_dtr_rts(on); }
  // Both ends are held here: the line is never lost.

 private:
  explicit PublishedLine(std::unique_ptr<PosixSerialLine> line) : line_(std::move(line)) {
    copy_path(device_, line_->device());
  }
  bool publish_link(const std::string& link_name, bool replace, std::string& error);
  // The exit cleanup: removes the published link if it still leads to this
  // line's other end, and the owner record if it is still this line's
  // (signal-safe).
  static void remove_link(void* line, bool from_signal);
  // Makes the link to the line's other end at link_path; with replace, over
  // the link there, in one rename. False with errno telling why.
  bool make_link(const std::string& link_path, bool replace) const;

  const std::unique_ptr<PosixSerialLine> line_;
  std::array<char, SERIAL_PATH_SIZE> device_{};         // the line's other end, the link's target
  std::array<char, SERIAL_PATH_SIZE> link_path_{};      // absolute; empty when none
  std::array<char, SERIAL_PATH_SIZE> owner_path_{};     // absolute; empty when none
  std::array<char, OWNER_RECORD_SIZE> owner_record_{};  // what the record holds
  std::size_t owner_record_length_ = 0;
  int owner_fd_ = -1;  // the record, held locked while the line lives
  ExitCleanupId cleanup_id_ = NO_EXIT_CLEANUP;
};

bool PublishedLine::publish_link(const std::string& link_name, bool replace, std::string& error) {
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
  if (!make_link(link_path, replace)) {
    error = errno == EEXIST ? link_name + " is in use by another program" : failure + error_text(errno);
    remove_link(this, false);  // takes the record back
    return false;
  }
  copy_path(link_path_, link_path);
  cleanup_id_ = register_exit_cleanup(&PublishedLine::remove_link, this);
  return true;
}

bool PublishedLine::make_link(const std::string& link_path, bool replace) const {
  if (!replace) return ::symlink(device_.data(), link_path.c_str()) == 0;
  const std::string temporary = link_temporary_name(link_path, ::getpid());
  ::unlink(temporary.c_str());
  if (::symlink(device_.data(), temporary.c_str()) != 0) return false;
  if (::rename(temporary.c_str(), link_path.c_str()) == 0) return true;
  const int reason = errno;
  ::unlink(temporary.c_str());
  errno = reason;
  return false;
}

void PublishedLine::remove_link(void* line, bool /*from_signal*/) {
  auto* const self = static_cast<PublishedLine*>(line);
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

// Opens the entry `name` in the current directory as the device.
std::unique_ptr<SerialLine> open_port_entry(const std::string& name, std::string& error, std::string& device_shown,
                                            std::string* open_note) {
  const std::string shown = link_target(name);
  std::unique_ptr<PosixSerialLine> line = PosixSerialLine::open_device(name, error);
  if (line == nullptr) {
    if (shown != name) error += " (" + shown + ")";
    // A pseudo-terminal that is no longer there was a server's, whose owner
    // record is gone too; the link is still not ours to remove.
    struct stat status {};
    if (shown.starts_with(PSEUDO_TERMINAL_DIRECTORY) && ::stat(name.c_str(), &status) != 0 && errno == ENOENT) {
      error += ": that pseudo-terminal is gone; remove " + name + " if no server runs in this directory";
    }
    return nullptr;
  }
  device_shown = shown;
  if (open_note != nullptr) *open_note = line->open_note();
  return line;
}

}  // namespace

std::unique_ptr<SerialLine> open_serial_port(int port_number, std::string& error, std::string& device_shown,
                                             std::string* open_note) {
  if (port_number < FIRST_PORT_NUMBER || port_number > LAST_PORT_NUMBER) {
    error = "No serial port COM" + std::to_string(port_number);
    return nullptr;
  }
  const std::string name = port_link_name(port_number);
  const DirectoryTurn turn;
  // Twice: a program that takes no turn may publish its link between the look
  // and ours.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const PortEntry entry = look_at_entry(name);
    switch (entry) {
      case PortEntry::DEVICE: return open_port_entry(name, error, device_shown, open_note);
      case PortEntry::IN_USE:
        error = name + " is in use by another program (" + link_target(name) + ")";
        return nullptr;
      case PortEntry::STALE:
      case PortEntry::NONE: break;
    }
    std::unique_ptr<SerialLine> line = PublishedLine::open(name, entry == PortEntry::STALE, error, device_shown);
    if (line != nullptr) return line;
    struct stat status {};
    if (::lstat(name.c_str(), &status) != 0) return nullptr;  // not a race: a real failure
  }
  return nullptr;
}

std::unique_ptr<SerialLine> open_server_line(const std::string& device, int port_number, std::string& error,
                                             std::string& device_shown, std::string* open_note) {
  if (device.empty()) return open_serial_port(port_number, error, device_shown, open_note);
  device_shown = device;
  std::unique_ptr<PosixSerialLine> line = PosixSerialLine::open_device(device, error);
  if (line != nullptr && open_note != nullptr) *open_note = line->open_note();
  return line;
}

}  // namespace crate
