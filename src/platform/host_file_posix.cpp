#include "platform/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/file_replacement_posix.h"
#include "platform/log_sink.h"

namespace crate {

namespace {

constexpr std::size_t READ_CHUNK = 16384;

// The path is escaped where it is not printable: the message goes to a terminal.
int fail(std::string& error, const std::string& path, const char* what) {
  error = what + (" " + escaped_text(path)) + ": " + std::strerror(errno);
  return -1;
}

// Writes the bytes straight into what is no regular file to replace: a
// device, a FIFO (the open waits for its reader, as cp's does), the
// program's own output reached through /proc (/dev/stdout), at its end.
int write_into(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(error, path, "cannot create");
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) (void)::fcntl(fd, F_SETFL, O_APPEND);
  const int written = write_whole(fd, bytes.data(), bytes.size());
  const int reason = errno;
  const int closed = ::close(fd);
  if (written != 0) errno = reason;
  if (written != 0 || closed != 0) return fail(error, path, "cannot write");
  return 0;
}

}  // namespace

int read_host_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::vector<std::uint8_t> data;
  std::array<char, READ_CHUNK> chunk{};
  if (path == "-") {
    for (std::size_t count = 0; (count = std::fread(chunk.data(), 1, chunk.size(), stdin)) > 0;) {
      data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
    }
    bytes = std::move(data);
    return 0;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, path, "cannot open");
  // In chunks rather than a character at a time: the file is read inside
  // the command that sends it.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    data.insert(data.end(), chunk.begin(), chunk.begin() + in.gcount());
  }
  if (in.bad()) return fail(error, path, "cannot read");
  bytes = std::move(data);
  return 0;
}

int write_host_file(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  if (path == "-") {
    // An empty vector may hold no buffer at all, which fwrite may not be given.
    if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) ||
        std::fflush(stdout) != 0) {
      return fail(error, "standard output", "cannot write");
    }
    return 0;
  }
  WriteTarget target;
  if (const int found = find_write_target(AT_FDCWD, path, target); found != 0) {
    errno = found;
    return fail(error, path, "cannot create");
  }
  if (target.kind == WriteTarget::Kind::OTHER) return write_into(path, bytes, error);
  static unsigned temp_counter = 0;
  Replacement replacement;
  if (const int begun = begin_replacement(target, temp_counter, replacement); begun != 0) {
    errno = begun;
    return fail(error, path, "cannot create");
  }
  if (write_whole(replacement.fd, bytes.data(), bytes.size()) != 0) {
    const int reason = errno;
    abandon_replacement(replacement);
    errno = reason;
    return fail(error, path, "cannot write");
  }
  const int finished = finish_replacement(replacement);
  if (replacement.replaced_fd >= 0) ::close(replacement.replaced_fd);
  if (finished != 0) {
    errno = finished;
    return fail(error, path, "cannot write");
  }
  return 0;
}

void take_broken_pipes_as_errors() { std::signal(SIGPIPE, SIG_IGN); }

int flush_standard_output(std::string& error) {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  if (errno != 0) return fail(error, "standard output", "cannot write");
  error = "cannot write standard output";  // an earlier write failed, its reason gone
  return -1;
}

std::string host_file_target(const std::string& path) {
  WriteTarget target;
  if (path == "-" || find_write_target(AT_FDCWD, path, target) != 0) return path;
  close_write_target(target);
  return target.kind == WriteTarget::Kind::OTHER ? path : target.path;
}

}  // namespace crate
