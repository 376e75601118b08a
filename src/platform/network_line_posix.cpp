/*
 * Carries a line's bytes over a TCP socket, with telnet negotiation taken out on the way in and
 * added on the way out. Input goes through one receive function, which settles the AUTO mode on
 * the first bytes, filters them and sends the answers. The filter is shared by the reading and the
 * writing side, so it is used under telnet_mutex_, and its output is copied out before anything is
 * sent. The time of the last input drives the idle limit, both as a cap on waits and as a reason
 * to lose the line.
 */
#include "platform/network_line_posix.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace crate {
namespace {

// How many reads that brought telnet alone one look at the line may take
// before it gives what it has (none): a peer cannot keep it reading for ever.
constexpr int MAX_COMMAND_READS = 64;

// The result is not looked at: an option that the system refuses leaves the connection in use
// without it.
void set_option(int fd, int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); }

// The socket stays blocking: reads and writes that must not wait say so
// (MSG_DONTWAIT), and a wait for input is one blocking receive with a time
// limit, which wakes sooner than a poll followed by a read.
void make_blocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

}  // namespace

NetworkLine::NetworkLine(int fd, std::string peer, const NetworkLineSettings& settings)
    : StreamLine(fd),
      peer_(std::move(peer)),
      settings_(settings),
      mode_(settings.telnet),
      last_input_(std::chrono::steady_clock::now()) {}

NetworkLine::~NetworkLine() {
  if (fd() >= 0) ::close(fd());
}

std::unique_ptr<NetworkLine> NetworkLine::adopt(int fd, std::string peer, const NetworkLineSettings& settings) {
  make_blocking(fd);
  set_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  set_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  set_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(KEEPALIVE_IDLE.count()));
  set_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(KEEPALIVE_INTERVAL.count()));
  set_option(fd, IPPROTO_TCP, TCP_KEEPCNT, KEEPALIVE_PROBES);
  std::unique_ptr<NetworkLine> line(new NetworkLine(fd, std::move(peer), settings));
  // Only once the line is complete, since the offers are written through it.
  if (line->mode_ == TelnetMode::ON) line->start_telnet();
  return line;
}

std::unique_ptr<NetworkLine> NetworkLine::connect(const ListenAddress& address, const NetworkLineSettings& settings,
                                                  std::string& error) {
  const std::string shown = address.host + ":" + std::to_string(address.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int looked_up = ::getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found);
  if (looked_up != 0) {
    error = "Can't connect to " + shown + ": " + ::gai_strerror(looked_up);
    return nullptr;
  }
  int fd = -1;
  int reason = 0;
  // Tries the addresses of the name in turn until one connects; reason keeps the error of the last
  // that failed.
  for (const addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
    fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) {
      reason = errno;
      continue;
    }
    int result = 0;
    while ((result = ::connect(fd, at->ai_addr, at->ai_addrlen)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
      // Saved before close, which may change errno.
      reason = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    error = "Can't connect to " + shown + ": " + std::strerror(reason);
    return nullptr;
  }
  make_blocking(fd);
  set_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  NetworkLineSettings client = settings;
  if (client.telnet == TelnetMode::AUTO) client.telnet = TelnetMode::OFF;
  std::unique_ptr<NetworkLine> line(new NetworkLine(fd, shown, client));
  if (line->mode_ == TelnetMode::ON) line->start_telnet();
  return line;
}

bool NetworkLine::telnet() const {
  const std::lock_guard<std::mutex> lock(telnet_mutex_);
  return filter_ != nullptr;
}

void NetworkLine::start_telnet() {
  {
    // The inner block ends the lock before send_answers, which takes the same mutex; a std::mutex
    // locked twice by one thread is undefined behavior.
    const std::lock_guard<std::mutex> lock(telnet_mutex_);
    mode_ = TelnetMode::ON;
    filter_ = std::make_unique<TelnetFilter>();
    filter_->start();
  }
  send_answers();
}

void NetworkLine::send_answers() {
  {
    // The bytes are moved to answers_ under the lock and written after it, so a slow write does
    // not keep the other side from the filter. answers_ is separate from wire_ because the two
    // sides may run at once.
    const std::lock_guard<std::mutex> lock(telnet_mutex_);
    if (filter_ == nullptr || filter_->outgoing().empty()) return;
    answers_.assign(filter_->outgoing().begin(), filter_->outgoing().end());
    filter_->take(answers_.size());
  }
  // Telnet commands may stand anywhere in the stream: these may go out
  // between the pieces of a write on the other side.
  write_wire(answers_);
}

std::ptrdiff_t NetworkLine::receive(std::span<std::uint8_t> into, int timeout_ms) {
  for (int reads = 0; reads < MAX_COMMAND_READS; ++reads) {
    // Bounded by both buffers, so that in plain mode all that was received fits into the caller's
    // span.
    const std::size_t room = std::min(into.size(), raw_.size());
    int flags = MSG_DONTWAIT;
    if (timeout_ms > 0) {
      flags = 0;
      // The limit stays set on the socket, so the system call is made only when the value changes.
      // 1500 ms becomes 1 s and 500000 microseconds.
      if (timeout_ms != receive_timeout_ms_) {
        timeval limit{timeout_ms / 1000, static_cast<suseconds_t>(timeout_ms % 1000) * 1000};
        ::setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        receive_timeout_ms_ = timeout_ms;
      }
    }
    const ssize_t count = ::recv(fd(), raw_.data(), room, flags);
    if (count == 0) {
      lose(LOST_PEER_CLOSED);
      return -1;
    }
    if (count < 0) {
      if (errno == EINTR) return 0;  // the caller waits on for what is left of its time
      // Nothing had come, or the time limit ran out: no loss, just no bytes.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      lose(errno);
      return -1;
    }
    // Telnet commands count as input too, even when they yield no bytes for the line.
    last_input_ = std::chrono::steady_clock::now();
    const std::span<const std::uint8_t> raw(raw_.data(), static_cast<std::size_t>(count));
    // Decided once, on the first bytes to come. start_telnet sets the mode to ON, so these same
    // bytes, the IAC included, go on through the filter below.
    if (mode_ == TelnetMode::AUTO) {
      if (raw.front() == TELNET_IAC) {
        start_telnet();
      } else {
        mode_ = TelnetMode::OFF;
      }
    }
    if (mode_ == TelnetMode::OFF) {
      std::copy(raw.begin(), raw.end(), into.begin());
      return count;
    }
    std::size_t data = 0;
    {
      const std::lock_guard<std::mutex> lock(telnet_mutex_);
      data = filter_->receive(raw, into);
    }
    send_answers();
    if (data > 0) return static_cast<std::ptrdiff_t>(data);
    // Telnet alone: what else has come is taken without waiting again.
    timeout_ms = 0;
  }
  return 0;
}

std::ptrdiff_t NetworkLine::read_now(std::span<std::uint8_t> into) { return receive(into, 0); }

std::ptrdiff_t NetworkLine::read_waiting(std::span<std::uint8_t> into, int timeout_ms) {
  if (idle_too_long()) {
    lose(LOST_IDLE);
    return -1;
  }
  // A negative limit means none. With 5000 ms asked for and 1200 ms left of the idle limit, the
  // wait is 1200 ms.
  const int limit = wait_limit_ms();
  const int wait = limit >= 0 ? std::min(timeout_ms, limit) : timeout_ms;
  return receive(into, wait);
}

// Without telnet the caller's own span comes back; with it, a view of wire_, which holds only
// until the next call. Everything the filter has outgoing is taken, not just what this call added.
std::span<const std::uint8_t> NetworkLine::wire_bytes(std::span<const std::uint8_t> bytes) {
  const std::lock_guard<std::mutex> lock(telnet_mutex_);
  if (filter_ == nullptr) return bytes;
  filter_->send(bytes);
  wire_.assign(filter_->outgoing().begin(), filter_->outgoing().end());
  filter_->take(wire_.size());
  return wire_;
}

// MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE that
// could end the process. MSG_DONTWAIT is needed because the socket itself is blocking.
std::ptrdiff_t NetworkLine::write_now(std::span<const std::uint8_t> bytes) {
  return ::send(fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool NetworkLine::make_room() {
  lose(LOST_STALLED);
  return false;
}

bool NetworkLine::idle_too_long() const {
  return settings_.idle_limit.count() > 0 && std::chrono::steady_clock::now() - last_input_ >= settings_.idle_limit;
}

int NetworkLine::wait_limit_ms() const {
  if (settings_.idle_limit.count() <= 0) return -1;
  return milliseconds_until(last_input_ + settings_.idle_limit);
}

void NetworkLine::limit_passed() {
  // The clock is looked at again, so that input received in the meantime keeps the line.
  if (idle_too_long()) lose(LOST_IDLE);
}

std::string NetworkLine::describe_loss(int code) const {
  if (code == LOST_PEER_CLOSED || code == LOST_HANG_UP) return "by the peer";
  if (code == ECONNRESET) return "reset by the peer";
  if (code == LOST_IDLE) {
    const auto limit = settings_.idle_limit;
    // Whole seconds are shown as such: 90000 ms gives "idle for 90 s", while 1500 ms stays "idle
    // for 1500 ms".
    if (limit % std::chrono::seconds(1) != limit.zero() || limit < std::chrono::seconds(1)) {
      return "idle for " + std::to_string(limit.count()) + " ms";
    }
    return "idle for " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
  }
  return StreamLine::describe_loss(code);
}

}  // namespace crate
