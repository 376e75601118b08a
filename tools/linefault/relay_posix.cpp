#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

constexpr std::uint8_t PACKET_MARK = 0x01;  // SOH, which starts every Kermit packet
// The answer times a lap keeps for its medians (a relay that no one asks for
// laps stops keeping them there, at 8 MB a side).
constexpr std::size_t MAX_LAP_ANSWERS = 1'000'000;

volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t lap_signal = 0;

void on_signal(int number) { stop_signal = number; }
void on_lap_signal(int) { lap_signal = 1; }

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
  bool read_side(int fd, Direction& into, std::string& error);
  void write_due(End& end, Nanoseconds now);
  void report_lap();

  RelayOptions options_;
  Direction to_server_;
  Direction to_client_;
  // A pseudo-terminal of the relay's own, published as a link; its far end
  // is held open so that the side never hangs up.
  struct OwnPty {
    int master = -1;
    int slave = -1;
    std::string link;
    std::string slave_path;
  };
  int open_pty(const std::string& link, OwnPty& pty, std::string& error);

  int server_ = -1;
  int master_ = -1;
  OwnPty client_pty_;
  OwnPty server_pty_;  // with --line-pty only
  // What went over the line since the last lap (SIGUSR1): the characters
  // and packet marks written to each side, the time from the first
  // character read to the last one written, and how soon each side
  // answered: from the relay's write of the last character before the
  // side's answer to its first character read back.
  struct Lap {
    std::uint64_t characters[2] = {0, 0};  // [0]: to the server, [1]: to the client
    std::uint64_t packets[2] = {0, 0};
    Nanoseconds first_in = 0;
    Nanoseconds last_out = 0;
    Nanoseconds last_write[2] = {0, 0};
    bool awaiting_answer[2] = {false, false};
    std::vector<Nanoseconds> answers[2];
  };
  Lap lap_;
  std::uint64_t stale_flushes_ = 0;
};

Relay::~Relay() {
  for (const OwnPty* pty : {&client_pty_, &server_pty_}) {
    if (!pty->link.empty()) {
      std::array<char, 256> target{};
      const ssize_t length = ::readlink(pty->link.c_str(), target.data(), target.size() - 1);
      if (length > 0 && pty->slave_path == target.data()) ::unlink(pty->link.c_str());
    }
    for (const int fd : {pty->master, pty->slave}) {
      if (fd >= 0) ::close(fd);
    }
  }
  if (server_ >= 0 && server_ != server_pty_.master) ::close(server_);
}

int Relay::open_pty(const std::string& link, OwnPty& pty, std::string& error) {
  pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  std::array<char, 256> slave_path{};
  if (pty.master < 0 || ::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0 ||
      ::ptsname_r(pty.master, slave_path.data(), slave_path.size()) != 0) {
    error = error_text("can't make a pseudo-terminal");
    return -1;
  }
  ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  pty.slave = ::open(slave_path.data(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (pty.slave < 0 || !make_raw(pty.slave)) {
    error = error_text("can't open " + std::string(slave_path.data()));
    return -1;
  }
  struct stat status {};
  if (::lstat(link.c_str(), &status) == 0 && S_ISLNK(status.st_mode) && ::stat(link.c_str(), &status) != 0 &&
      errno == ENOENT) {
    ::unlink(link.c_str());  // left dangling by a relay that was killed
  }
  if (::symlink(slave_path.data(), link.c_str()) != 0) {
    error = error_text("can't publish " + link);
    return -1;
  }
  pty.link = link;
  pty.slave_path = slave_path.data();
  return 0;
}

int Relay::open(std::string& error) {
  if (!options_.line_pty.empty()) {
    if (open_pty(options_.line_pty, server_pty_, error) != 0) return -1;
    server_ = server_pty_.master;
  } else {
    server_ = ::open(options_.line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (server_ < 0 || !make_raw(server_)) {
      error = error_text("can't open " + options_.line);
      return -1;
    }
  }
  if (open_pty(options_.publish, client_pty_, error) != 0) return -1;
  master_ = client_pty_.master;
  const std::string& server_side = options_.line_pty.empty() ? options_.line : options_.line_pty;
  std::fprintf(stderr, "linefault: %s <-> %s (%s)\n", server_side.c_str(), client_pty_.link.c_str(),
               client_pty_.slave_path.c_str());
  return 0;
}

// False when the side has hung up or failed.
bool Relay::read_side(int fd, Direction& into, std::string& error) {
  std::array<std::uint8_t, READ_SIZE> buffer{};
  const int side = fd == master_ ? 1 : 0;
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count > 0) {
      const Nanoseconds now = now_ns();
      if (lap_.first_in == 0) lap_.first_in = now;
      if (lap_.awaiting_answer[side]) {
        if (lap_.answers[side].size() < MAX_LAP_ANSWERS) lap_.answers[side].push_back(now - lap_.last_write[side]);
        lap_.awaiting_answer[side] = false;
      }
      into.accept(buffer.data(), static_cast<std::size_t>(count), now);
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
  if (sent > 0) {
    const int side = end.fd == master_ ? 1 : 0;
    lap_.characters[side] += sent;
    lap_.packets[side] += static_cast<std::uint64_t>(
        std::count(due.begin(), due.begin() + static_cast<std::ptrdiff_t>(sent), PACKET_MARK));
    lap_.last_out = now;
    lap_.last_write[side] = now;
    lap_.awaiting_answer[side] = true;
  }
  if (sent == due.size()) {
    end.blocked_since = 0;
    return;
  }
  if (end.blocked_since == 0) end.blocked_since = now;
  if (end.fd == master_ && now - end.blocked_since > STALL_NS) {
    ::tcflush(client_pty_.slave, TCIFLUSH);  // the client side is not being read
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
  for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) ::sigaddset(&blocked, number);
  ::sigprocmask(SIG_BLOCK, &blocked, &during_poll);
  ::sigdelset(&during_poll, SIGTERM);
  ::sigdelset(&during_poll, SIGINT);
  ::sigdelset(&during_poll, SIGHUP);
  ::sigdelset(&during_poll, SIGUSR1);
  while (stop_signal == 0) {
    if (lap_signal != 0) report_lap();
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

void Relay::report_lap() {
  lap_signal = 0;
  const double seconds = lap_.last_out > lap_.first_in ? static_cast<double>(lap_.last_out - lap_.first_in) / 1e9 : 0.0;
  double answer_us[2] = {0, 0};  // medians
  for (int side = 0; side < 2; ++side) {
    std::vector<Nanoseconds>& answers = lap_.answers[side];
    if (answers.empty()) continue;
    const auto middle = answers.begin() + static_cast<std::ptrdiff_t>(answers.size() / 2);
    std::nth_element(answers.begin(), middle, answers.end());
    answer_us[side] = static_cast<double>(*middle) / 1e3;
  }
  std::fprintf(stderr,
               "linefault: lap: %llu characters, %llu packets to the server; %llu characters, %llu packets to the "
               "client; %.6f s from the first in to the last out; median answer %.1f us (server), %.1f us (client)\n",
               static_cast<unsigned long long>(lap_.characters[0]), static_cast<unsigned long long>(lap_.packets[0]),
               static_cast<unsigned long long>(lap_.characters[1]), static_cast<unsigned long long>(lap_.packets[1]),
               seconds, answer_us[0], answer_us[1]);
  lap_ = Lap{};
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
  // A paced character leaves when its time comes, not up to the kernel's
  // default 50 us of timer slack later.
  if (options.pace.bits_per_second > 0) ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  struct sigaction action {};
  action.sa_handler = on_signal;
  ::sigemptyset(&action.sa_mask);
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
  action.sa_handler = on_lap_signal;
  ::sigaction(SIGUSR1, &action, nullptr);
  Relay relay(options);
  int result = relay.open(error);
  if (result == 0) result = relay.run(error);
  relay.report();
  return result;
}

}  // namespace crate::linefault
