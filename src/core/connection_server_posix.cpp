#include "core/connection_server_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/host.h"
#include "core/host_posix.h"
#include "core/server.h"
#include "core/server_options.h"
#include "platform/console_posix.h"
#include "platform/exit_cleanup_posix.h"
#include "platform/listener_posix.h"
#include "platform/network_line_posix.h"
#include "platform/service_manager_posix.h"
#include "platform/stream_line_posix.h"

namespace crate {
namespace {

// After running out of descriptors, the next accept waits this long (the
// connection stays queued) rather than spin on it.
constexpr int ACCEPT_PAUSE_MS = 100;
// Connections taken at one wake before the rest waits for the next pass.
constexpr int ACCEPTS_PER_WAKE = 64;
constexpr std::size_t EVENT_SIZE = LOG_LINE_SIZE;
constexpr std::int64_t NANOSECONDS_PER_MICROSECOND = 1000;

// The self-pipe that a child's end writes to (SIGCHLD), read by the accepting loop.
std::array<int, 2> child_ended{-1, -1};

extern "C" void on_child_ended(int /*signal*/) {
  const int saved = errno;
  const char byte = 0;
  (void)!::write(child_ended[1], &byte, 1);
  errno = saved;
}

// Each line of a log, its text without the time stamp, as one message to the
// server on the terminal; dropped when that server is not reading.
class EventSink final : public LogSink {
 public:
  explicit EventSink(int fd) : fd_(fd) {}
  void write_line(std::string_view text) override {
    (void)::send(fd_, text.data(), std::min(text.size(), EVENT_SIZE), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  std::int64_t elapsed_microseconds() override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * MICROSECONDS_PER_SECOND + now.tv_nsec / NANOSECONDS_PER_MICROSECOND;
  }

 private:
  int fd_;
};

// The line of the server on the terminal: no packet ever comes, and nothing
// sent goes anywhere; its waits take in what the connections did, which
// deliver_events hands to the screen on the program's thread.
class ConnectionsLine final : public SerialLine {
 public:
  explicit ConnectionsLine(int fd) : fd_(fd) {}
  ~ConnectionsLine() override { ::close(fd_); }
  ConnectionsLine(const ConnectionsLine&) = delete;
  ConnectionsLine& operator=(const ConnectionsLine&) = delete;

  void set_handler(std::function<void(std::string_view)> handler) { handler_ = std::move(handler); }

  int set_speed(int bits_per_second, std::string& error) override {
    (void)bits_per_second;
    (void)error;
    return 0;
  }
  bool modem_attached() const override { return false; }
  void write(std::span<const std::uint8_t> bytes) override { (void)bytes; }
  std::optional<std::uint8_t> read_byte(std::chrono::milliseconds wait) override {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (int left = milliseconds_until(deadline); left > 0 || wait.count() == 0; left = milliseconds_until(deadline)) {
      short revents = 0;
      if (ended_) {
        sleep_until(deadline);
        break;
      }
      if (poll_one(fd_, POLLIN, left, revents) > 0 && take_messages(revents)) break;  // shown at once
      if (wait.count() == 0) break;
    }
    return std::nullopt;
  }
  void discard_input() override {}
  void discard_before_mark() override {}
  void deliver_events() override {
    std::deque<std::string> events;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      events.swap(events_);
    }
    if (!handler_) return;
    for (const std::string& event : events) handler_(event);
  }
  ModemStatus modem_status() override { return {}; }
  void set_dtr_rts(bool on) override { (void)on; }

 private:
  // Takes the messages that wait; true when there were any (or the
  // accepting process ended), for the screen to show.
  bool take_messages(short revents) {
    std::array<char, EVENT_SIZE> message{};
    bool any = false;
    for (;;) {
      const ssize_t length = ::recv(fd_, message.data(), message.size(), MSG_DONTWAIT);
      if (length > 0) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (events_.size() == RecentLines::COUNT) events_.pop_front();  // the screen shows the latest only
        events_.emplace_back(message.data(), static_cast<std::size_t>(length));
        any = true;
        continue;
      }
      if (length == 0 || (length < 0 && errno != EAGAIN && errno != EINTR) || (revents & (POLLHUP | POLLERR)) != 0) {
        ended_ = true;
        const std::lock_guard<std::mutex> lock(mutex_);
        events_.emplace_back("the connections are no longer accepted: their process ended");
        return true;
      }
      return any;
    }
  }

  int fd_;
  bool ended_ = false;
  std::mutex mutex_;  // the events, between a reader thread and the program's
  std::deque<std::string> events_;
  std::function<void(std::string_view)> handler_;
};

// The accepting loop and the connections' processes.
class Acceptor {
 public:
  // events: where the connections' log lines go besides the logs (the
  // server on the terminal), -1 for nowhere; it is also the life line: when
  // its other end closes, the connections end. forked: this is a process of
  // its own, whose parent's exit cleanups are the parent's.
  Acceptor(PosixHost& host, const ServerOptions& options, Listener& listener, const ServerProgram& program, int events,
           bool forked)
      : host_(host),
        options_(options),
        listener_(listener),
        program_(program),
        events_(events),
        forked_(forked),
        base_name_(host.port_name()),
        names_(static_cast<std::size_t>(options.max_connections)) {}

  int run();

 private:
  void accept_on(int socket);
  void start(int fd, const std::string& peer);
  [[noreturn]] void serve_in_child(int fd, const std::string& name, const std::string& peer);
  void reap();
  bool allowed(const sockaddr_storage& peer) const;
  static void end_children(void* self, bool from_signal);

  PosixHost& host_;
  const ServerOptions& options_;
  Listener& listener_;
  const ServerProgram& program_;
  int events_;
  bool forked_;
  std::string base_name_;
  std::unique_ptr<EventSink> event_sink_;
  // The live connections' processes (0: a free place), read by the exit
  // cleanup; their names beside them.
  std::array<std::atomic<pid_t>, MOST_CONNECTIONS> pids_{};
  std::vector<std::string> names_;
  int live_ = 0;
  int next_number_ = 1;
};

void Acceptor::end_children(void* self, bool /*from_signal*/) {
  for (std::atomic<pid_t>& pid : static_cast<Acceptor*>(self)->pids_) {
    const pid_t child = pid.load();
    if (child > 0) ::kill(child, SIGTERM);
  }
}

bool Acceptor::allowed(const sockaddr_storage& peer) const {
  if (options_.allow.empty()) return true;
  for (const AddressRule& rule : options_.allow) {
    if (rule.matches(peer)) return true;
  }
  return false;
}

int Acceptor::run() {
  if (forked_) forget_exit_cleanups();
  if (events_ >= 0) {
    event_sink_ = std::make_unique<EventSink>(events_);
    host_.logs().rename(base_name_, event_sink_.get(), false);  // the exit line is the server's on the terminal
  }
  if (::pipe2(child_ended.data(), O_NONBLOCK | O_CLOEXEC) != 0) {
    host_.write_error("Can't watch the connections: " + std::string(std::strerror(errno)));
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = on_child_ended;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  ::sigaction(SIGCHLD, &action, nullptr);
  const ExitCleanupId cleanup = register_exit_cleanup(&Acceptor::end_children, this);
  host_.logs().log_started("listen " + listener_.shown() + " max " + std::to_string(options_.max_connections) +
                           " idle " + std::to_string(options_.idle_timeout.count()) + "s");
  // A service is ready once it accepts (the server on a terminal says so itself).
  if (!forked_) notify_service_ready(host_.port_name() + " over TCP at " + listener_.shown());

  std::vector<pollfd> waits;
  for (const int socket : listener_.sockets()) waits.push_back({socket, POLLIN, 0});
  waits.push_back({child_ended[0], POLLIN, 0});
  if (events_ >= 0) waits.push_back({events_, 0, 0});  // only its hang-up counts
  const std::size_t sockets = listener_.sockets().size();
  for (;;) {
    if (::poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (events_ >= 0 && waits.back().revents != 0) break;  // the server on the terminal has ended
    if (waits[sockets].revents != 0) {
      std::array<char, 64> drained{};
      while (::read(child_ended[0], drained.data(), drained.size()) > 0) {
      }
      reap();
    }
    for (std::size_t i = 0; i < sockets; ++i) {
      if ((waits[i].revents & POLLIN) != 0) accept_on(waits[i].fd);
    }
  }
  unregister_exit_cleanup(cleanup, true);
  return 0;
}

void Acceptor::accept_on(int socket) {
  for (int taken = 0; taken < ACCEPTS_PER_WAKE; ++taken) {
    sockaddr_storage peer{};
    const int fd = Listener::accept_from(socket, peer);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        ::poll(nullptr, 0, ACCEPT_PAUSE_MS);
      return;
    }
    const std::string shown = address_text(peer);
    if (!allowed(peer)) {
      host_.logs().log_as(base_name_ + "@" + shown, "refused (not allowed)");
      ::close(fd);
      continue;
    }
    if (live_ >= options_.max_connections) {
      (void)::send(fd, BUSY_TEXT.data(), BUSY_TEXT.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      host_.logs().log_as(base_name_ + "@" + shown,
                          "refused (busy: " + std::to_string(options_.max_connections) + " connections)");
      ::close(fd);
      continue;
    }
    start(fd, shown);
  }
}

void Acceptor::start(int fd, const std::string& peer) {
  const std::string name = base_name_ + "#" + std::to_string(next_number_++) + "@" + peer;
  host_.logs().log_as(name, "open");
  const pid_t child = ::fork();
  if (child == 0) serve_in_child(fd, name, peer);
  ::close(fd);
  if (child < 0) {
    host_.logs().log_as(name, "closed (" + std::string(std::strerror(errno)) + ")");
    return;
  }
  for (std::size_t place = 0; place < names_.size(); ++place) {
    if (pids_[place].load() != 0) continue;
    names_[place] = name;
    pids_[place].store(child);
    ++live_;
    return;
  }
}

void Acceptor::reap() {
  int status = 0;
  for (pid_t child; (child = ::waitpid(-1, &status, WNOHANG)) > 0;) {
    for (std::size_t place = 0; place < names_.size(); ++place) {
      if (pids_[place].load() != child) continue;
      pids_[place].store(0);
      --live_;
      // A connection's server that ends normally has said why itself.
      if (WIFSIGNALED(status) && WTERMSIG(status) != SIGTERM) {
        host_.logs().log_as(names_[place], "ended by signal " + std::to_string(WTERMSIG(status)));
      }
    }
  }
}

void Acceptor::serve_in_child(int fd, const std::string& name, const std::string& peer) {
  forget_exit_cleanups();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGCHLD, &action, nullptr);
  ::close(child_ended[0]);
  ::close(child_ended[1]);
  listener_.close_all();
  host_.logs().rename(name, event_sink_.get(), true);

  std::unique_ptr<SerialLine> line = NetworkLine::adopt(
      fd, peer,
      NetworkLineSettings{.telnet = options_.telnet,
                          .idle_limit = std::chrono::duration_cast<std::chrono::milliseconds>(options_.idle_timeout)});
  PosixMessageConsole console;
  const Host& base = host_.host();
  Host connection{
      .console = console,
      .files = base.files,
      .store_lock = base.store_lock,
      .drives = base.drives,
      .clock = base.clock,
      .open_line = [&](std::string& /*error*/, std::string& device_shown) -> std::unique_ptr<SerialLine> {
        device_shown = peer;
        return std::move(line);
      },
      .host_size = {},
      .cycle = base.cycle,
      .headless = true,
      .end_when_line_lost = true,
      .on_start = [this](Server& server, const std::string& /*device*/, int /*speed*/) { host_.logs().attach(server); },
      .error_output = base.error_output,
  };
  (void)program_(connection);
  console.flush();
  ::_exit(0);
}

}  // namespace

int serve_connections(PosixHost& host, const ServerOptions& options, const ServerProgram& program) {
  std::string error;
  const std::unique_ptr<Listener> listener = Listener::open_or_take(*options.listen, error);
  if (!listener) {
    host.write_error(error);
    return 1;
  }
  if (host.headless()) {
    Acceptor acceptor(host, options, *listener, program, -1, false);
    return acceptor.run();
  }
  std::array<int, 2> events{};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, events.data()) != 0) {
    host.write_error("Can't make the connections' channel: " + std::string(std::strerror(errno)));
    return 1;
  }
  const pid_t accepting = ::fork();
  if (accepting == 0) {
    ::close(events[0]);
    Acceptor acceptor(host, options, *listener, program, events[1], true);
    ::_exit(acceptor.run());
  }
  ::close(events[1]);
  const std::string shown = listener->shown();
  listener->close_all();
  if (accepting < 0) {
    host.write_error("Can't start accepting connections: " + std::string(std::strerror(errno)));
    ::close(events[0]);
    return 1;
  }

  ConnectionsLine* connections = nullptr;
  Host terminal = host.host();
  terminal.open_line = [&](std::string& /*error*/, std::string& device_shown) -> std::unique_ptr<SerialLine> {
    auto line = std::make_unique<ConnectionsLine>(events[0]);
    connections = line.get();
    device_shown = "TCP " + shown;
    return line;
  };
  const auto started = host.host().on_start;
  terminal.on_start = [&](Server& server, const std::string& device, int speed) {
    if (started) started(server, device, speed);
    if (connections != nullptr) {
      connections->set_handler([&server](std::string_view text) { server.screen.show_connection_event(text); });
    }
  };
  const int status = program(terminal);
  ::kill(accepting, SIGTERM);
  int ended = 0;
  while (::waitpid(accepting, &ended, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace crate
