#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "relay.h"

namespace crate::linefault {

namespace {

// A client side that nobody reads fills up; after this long without room the
// bytes waiting there are dropped, as a line with nobody listening would.
constexpr Nanoseconds STALL_NS = 1'000'000'000;
constexpr std::size_t READ_SIZE = 4096;

volatile sig_atomic_t stop_signal = 0;

void on_signal(int number) { stop_signal = number; }

Nanoseconds now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<Nanoseconds>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::string error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

bool make_raw(int fd) {
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return false;
  ::cfmakeraw(&mode);
  mode.c_cflag |= CLOCAL | CREAD;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  while (::tcsetattr(fd, TCSANOW, &mode) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// One end of the relay and the bytes on their way to it.
struct End {
  int fd = -1;
  Direction* towards = nullptr;   // the bytes to write to fd
  Nanoseconds blocked_since = 0;  // 0: writes go through
};

class Relay {
 public:
  explicit Relay(const RelayOptions& options)
      : options_(options),
        to_server_(options.rates, options.pace, options.seed * 2 + 1),
        to_client_(options.rates, options.pace, options.seed * 2 + 2) {}
  ~Relay();

  int open(std::string& error);
  int run(std::string& error);
  void report() const;

 private:
  int publish(const char* slave_path, std::string& error);
  bool read_side(int fd, Direction& into, std::string& error);
  void write_due(End& end, Nanoseconds now);

  RelayOptions options_;
  Direction to_server_;
  Direction to_client_;
  int server_ = -1;
  int master_ = -1;
  int slave_ = -1;  // held open so that the client side never hangs up
  std::string link_;
  std::string slave_path_;
  std::uint64_t stale_flushes_ = 0;
};

Relay::~Relay() {
  if (!link_.empty()) {
    std::array<char, 256> target{};
    const ssize_t length = ::readlink(link_.c_str(), target.data(), target.size() - 1);
    if (length > 0 && slave_path_ == target.data()) ::unlink(link_.c_str());
  }
  for (const int fd : {server_, master_, slave_}) {
    if (fd >= 0) ::close(fd);
  }
}

int Relay::publish(const char* slave_path, std::string& error) {
  struct stat status {};
  if (::lstat(options_.publish.c_str(), &status) == 0 && S_ISLNK(status.st_mode) &&
      ::stat(options_.publish.c_str(), &status) != 0 && errno == ENOENT) {
    ::unlink(options_.publish.c_str());  // left dangling by a relay that was killed
  }
  if (::symlink(slave_path, options_.publish.c_str()) != 0) {
    error = error_text("can't publish " + options_.publish);
    return -1;
  }
  link_ = options_.publish;
  slave_path_ = slave_path;
  return 0;
}

int Relay::open(std::string& error) {
  server_ = ::open(options_.line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (server_ < 0 || !make_raw(server_)) {
    error = error_text("can't open " + options_.line);
    return -1;
  }
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  std::array<char, 256> slave_path{};
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, slave_path.data(), slave_path.size()) != 0) {
    error = error_text("can't make a pseudo-terminal");
    return -1;
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  slave_ = ::open(slave_path.data(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_ < 0 || !make_raw(slave_)) {
    error = error_text("can't open " + std::string(slave_path.data()));
    return -1;
  }
  if (publish(slave_path.data(), error) != 0) return -1;
  std::fprintf(stderr, "linefault: %s <-> %s (%s)\n", options_.line.c_str(), link_.c_str(), slave_path_.c_str());
  return 0;
}

// False when the side has hung up or failed.
bool Relay::read_side(int fd, Direction& into, std::string& error) {
  std::array<std::uint8_t, READ_SIZE> buffer{};
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count > 0) {
      into.accept(buffer.data(), static_cast<std::size_t>(count), now_ns());
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) return true;
    error = count == 0 ? "the line hung up" : error_text("reading the line");
    return false;
  }
}

void Relay::write_due(End& end, Nanoseconds now) {
  std::vector<std::uint8_t> due;
  end.towards->take_due(now, due);
  std::size_t sent = 0;
  while (sent < due.size()) {
    const ssize_t count = ::write(end.fd, due.data() + sent, due.size() - sent);
    if (count > 0) {
      sent += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // no room (EAGAIN), or the side is gone: keep them for later
    }
  }
  end.towards->put_back(due.data() + sent, due.size() - sent);
  if (sent == due.size()) {
    end.blocked_since = 0;
    return;
  }
  if (end.blocked_since == 0) end.blocked_since = now;
  if (end.fd == master_ && now - end.blocked_since > STALL_NS) {
    ::tcflush(slave_, TCIFLUSH);  // the client side is not being read
    ++stale_flushes_;
    end.blocked_since = 0;
  }
}

int Relay::run(std::string& error) {
  End server_end{server_, &to_server_};
  End client_end{master_, &to_client_};
  sigset_t blocked{};
  sigset_t during_poll{};
  ::sigemptyset(&blocked);
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&blocked, number);
  ::sigprocmask(SIG_BLOCK, &blocked, &during_poll);
  ::sigdelset(&during_poll, SIGTERM);
  ::sigdelset(&during_poll, SIGINT);
  ::sigdelset(&during_poll, SIGHUP);
  while (stop_signal == 0) {
    const Nanoseconds now = now_ns();
    write_due(server_end, now);
    write_due(client_end, now);
    Nanoseconds wait = -1;
    for (const End* end : {&server_end, &client_end}) {
      if (end->towards->empty()) continue;
      const Nanoseconds left = end->blocked_since != 0 ? 10'000'000 : end->towards->next_release() - now;
      const Nanoseconds bounded = left < 0 ? 0 : left;
      wait = wait < 0 ? bounded : std::min(wait, bounded);
    }
    pollfd fds[2] = {{server_, POLLIN, 0}, {master_, POLLIN, 0}};
    timespec timeout{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
    const int ready = ::ppoll(fds, 2, wait < 0 ? nullptr : &timeout, &during_poll);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      error = error_text("waiting for the line");
      return -1;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !read_side(server_, to_client_, error)) return -1;
    if ((fds[1].revents & POLLIN) != 0 && !read_side(master_, to_server_, error)) return -1;
  }
  return 0;
}

void Relay::report() const {
  std::fprintf(stderr, "linefault: to the server: %s\n", describe(to_server_.counts()).c_str());
  std::fprintf(stderr, "linefault: to the client: %s\n", describe(to_client_.counts()).c_str());
  if (stale_flushes_ > 0) {
    std::fprintf(stderr, "linefault: %llu flushes of unread client input\n",
                 static_cast<unsigned long long>(stale_flushes_));
  }
}

}  // namespace

int run_relay(const RelayOptions& options, std::string& error) {
  struct sigaction action {};
  action.sa_handler = on_signal;
  ::sigemptyset(&action.sa_mask);
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
  Relay relay(options);
  int result = relay.open(error);
  if (result == 0) result = relay.run(error);
  relay.report();
  return result;
}

}  // namespace crate::linefault
