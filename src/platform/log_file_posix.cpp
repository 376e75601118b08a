/*
 * Appends time-stamped lines to a file, standard output or standard error, and reports the first
 * failed write if asked to. write_line may run in a signal handler, so it and tell_failure build
 * their text in arrays on the stack and call write directly. Whatever needs the heap, such as
 * escaping the path, is done beforehand in tell_first_failure, which leaves the finished pieces in
 * the object.
 */
#include "platform/log_file_posix.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>

namespace crate {

namespace {

constexpr mode_t LOG_FILE_MODE = 0666;  // narrowed by the umask
constexpr std::int64_t NANOSECONDS_PER_MICROSECOND = 1000;

// The nanoseconds are cut, not rounded: 2 s and 1500999 ns give 2001500.
std::int64_t microseconds_of(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * MICROSECONDS_PER_SECOND + now.tv_nsec / NANOSECONDS_PER_MICROSECOND;
}

// The text of an errno value, without strerror's locale and buffer, which a
// signal handler may not use.
std::string_view error_description(int error) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  // Null for a number that glibc does not know; the switch below then answers.
  if (const char* text = strerrordesc_np(error); text != nullptr) return text;
#endif
  switch (error) {
    case EPIPE: return "Broken pipe";
    case ENOSPC: return "No space left on device";
    case EIO: return "Input/output error";
    default: return "write error";
  }
}

}  // namespace

std::unique_ptr<PosixLogFile> PosixLogFile::open(const std::string& path, std::string_view role, std::string& error) {
  if (path == "-")
    return std::unique_ptr<PosixLogFile>(new PosixLogFile(STDOUT_FILENO, false, std::string(role), path));
  int fd = -1;
  // Opening can wait, on a FIFO without a reader for one, and a signal may interrupt that wait.
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, LOG_FILE_MODE);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = "Can't open " + std::string(role) + " " + escaped_text(path) + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<PosixLogFile>(new PosixLogFile(fd, true, std::string(role), path));
}

std::unique_ptr<PosixLogFile> PosixLogFile::standard_error() {
  return std::unique_ptr<PosixLogFile>(new PosixLogFile(STDERR_FILENO, false, {}, {}));
}

// Call it before the first write_line that may fail: a non-zero notice_length_ is what switches
// the report on. Text that does not fit is cut.
void PosixLogFile::tell_first_failure(std::string_view program, std::string_view after) {
  const std::span<char> notice = std::span(notice_).first(notice_.size() - 1);
  std::size_t used = append_text(program, notice, 0);
  used = append_text(": Can't write ", notice, used);
  used = append_text(role_, notice, used);
  used = append_text(path_ == "-" ? " to standard output" : " " + escaped_text(path_), notice, used);
  notice_length_ = append_text(": ", notice, used);
  after_length_ = append_text(after, after_, 0);
}

void PosixLogFile::tell_failure(int error) {
  // The length is tested first, so a failure before tell_first_failure does not use up the one
  // report. The exchange lets a single caller through, even when a handler interrupts another.
  if (notice_length_ == 0 || told_.exchange(true)) return;
  // This may run in a signal handler: the message is put together in place.
  std::array<char, 3 * LOG_LINE_SIZE> message;
  // One place is held back for the newline.
  const std::span<char> room = std::span(message).first(message.size() - 1);
  std::size_t used = append_text(std::string_view(notice_.data(), notice_length_), room, 0);
  used = append_text(error_description(error), room, used);
  used = append_text(std::string_view(after_.data(), after_length_), room, used);
  message[used++] = '\n';
  (void)!::write(STDERR_FILENO, message.data(), used);
}

PosixLogFile::~PosixLogFile() {
  // Standard output and standard error are not owned and stay open.
  if (owned_) ::close(fd_);
}

// The text goes in as it is: a newline within it would start a line without a time, so callers
// escape what they did not write themselves.
void PosixLogFile::write_line(std::string_view text) {
  const int saved_errno = errno;  // this may run in a signal handler
  std::array<char, LOG_LINE_SIZE> line;
  std::size_t used = format_log_time(microseconds_of(CLOCK_REALTIME), line);
  // Both appends stop one place early, so an overlong line is cut but still ends in a newline.
  used = append_text(" ", std::span(line).first(line.size() - 1), used);
  used = append_text(text, std::span(line).first(line.size() - 1), used);
  line[used++] = '\n';
  std::size_t done = 0;
  while (done < used) {
    const ssize_t n = ::write(fd_, line.data() + done, used - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for the reason.
      tell_failure(n < 0 ? errno : EIO);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  errno = saved_errno;
}

// The monotonic clock does not jump when the host's time is set; only differences between two
// readings mean anything.
std::int64_t PosixLogFile::elapsed_microseconds() { return microseconds_of(CLOCK_MONOTONIC); }

bool standard_output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace crate
