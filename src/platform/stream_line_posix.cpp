#include "platform/stream_line_posix.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace crate {
namespace {

// Bounds the draining of a line that is being flooded; past it the rest is
// flushed (a device) or left for the hunt of the packet reader.
constexpr int MAX_DISCARD_READS = 64;

std::optional<std::size_t> mark_in(std::span<const std::uint8_t> bytes) {
  const auto mark = std::find(bytes.begin(), bytes.end(), LINE_MARK);
  if (mark == bytes.end()) return std::nullopt;
  return static_cast<std::size_t>(mark - bytes.begin());
}

int whole_milliseconds(std::chrono::milliseconds wait) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 1 << 30));
}

}  // namespace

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

bool StreamLine::hung_up(short revents) { return (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0; }

void StreamLine::lose(int code) {
  int none = 0;
  lost_code_.compare_exchange_strong(none, code == 0 ? LOST_HANG_UP : code, std::memory_order_acq_rel);
}

void StreamLine::found_again() {
  read_position_ = 0;
  read_length_ = 0;
  emptied_at_ = NEVER_EMPTIED;
  lost_code_.store(0, std::memory_order_release);
}

std::string StreamLine::describe_loss(int code) const {
  switch (code) {
    case 0: return {};
    case LOST_HANG_UP: return "hang-up";
    case LOST_GONE: return "the device is gone";
    case LOST_IDLE: return "idle";
    case LOST_PEER_CLOSED: return "closed by the peer";
    case LOST_STALLED: return "the other end stopped reading";
    default: return std::strerror(code);
  }
}

std::string StreamLine::lost_reason() const { return describe_loss(lost_code_.load(std::memory_order_acquire)); }

std::ptrdiff_t StreamLine::read_now(std::span<std::uint8_t> into) {
  for (;;) {
    const ssize_t count = ::read(fd_, into.data(), into.size());
    if (count > 0) return count;
    if (count == 0) {
      // A terminal that hung up, or a socket whose peer has closed.
      lose(LOST_HANG_UP);
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    lose(errno);
    return -1;
  }
}

std::ptrdiff_t StreamLine::read_waiting(std::span<std::uint8_t> into, int timeout_ms) {
  short revents = 0;
  const int ready = poll_one(fd_, POLLIN, timeout_ms, revents);
  if (ready <= 0) return 0;  // nothing in the time (or a signal: the caller waits on)
  if ((revents & POLLIN) != 0) return read_now(into);
  lose(LOST_HANG_UP);
  return -1;
}

std::ptrdiff_t StreamLine::write_now(std::span<const std::uint8_t> bytes) {
  return ::write(fd_, bytes.data(), bytes.size());
}

void StreamLine::take_read(std::size_t count) {
  read_position_ = 0;
  read_length_ = count;
  for (std::size_t i = 0; i < read_length_; ++i) read_buffer_[i] &= read_mask_;
  // A short read took all there was.
  emptied_at_ = read_length_ < read_buffer_.size() ? std::chrono::steady_clock::now() : NEVER_EMPTIED;
}

void StreamLine::take_buffered(std::size_t count) { read_position_ += std::min(count, read_length_ - read_position_); }

std::optional<std::uint8_t> StreamLine::read_byte(std::chrono::milliseconds wait) {
  // Most bytes of a packet are already in the buffer: no clock, no system call.
  if (read_position_ < read_length_) return read_buffer_[read_position_++];
  const auto deadline = std::chrono::steady_clock::now() + wait;
  if (lost()) {
    // Nothing will come: the time is waited out rather than spun (a reader
    // thread calls again at once).
    sleep_until(deadline);
    return std::nullopt;
  }
  for (bool first = true;; first = false) {
    const int left = first ? whole_milliseconds(wait) : milliseconds_until(deadline);
    if (!first && left == 0) return std::nullopt;
    const std::ptrdiff_t count = read_waiting(read_buffer_, left);
    if (count > 0) {
      take_read(static_cast<std::size_t>(count));
      return read_buffer_[read_position_++];
    }
    if (count < 0) return std::nullopt;  // lost: at once
    if (left == 0) return std::nullopt;
  }
}

bool StreamLine::read_until_empty() {
  for (int reads = 0; reads < MAX_DISCARD_READS; ++reads) {
    const std::ptrdiff_t count = read_now(read_buffer_);
    if (count > 0) continue;
    if (count < 0) return false;
    emptied_at_ = std::chrono::steady_clock::now();
    return true;
  }
  return false;
}

void StreamLine::discard_input() {
  read_position_ = 0;
  read_length_ = 0;
  if (lost()) return;
  if (reads_reach_all_input()) {
    if (std::chrono::steady_clock::now() - emptied_at_ < QUIET_AFTER_EMPTYING) return;
    // A read that finds a pseudo-terminal's buffer empty first waits for the
    // bytes still on their way to it, so reading until nothing is left drops
    // all that the other end sent, as a flush does, and costs less.
    if (read_until_empty()) return;
  }
  // A device's driver holds bytes that only a flush reaches; so does a
  // pseudo-terminal being flooded.
  flush_unread_input();
}

void StreamLine::discard_before_mark() {
  if (const auto mark = mark_in(buffered())) {
    read_position_ += *mark;
    return;
  }
  read_position_ = 0;
  read_length_ = 0;
  if (lost()) return;
  for (int reads = 0; reads < MAX_DISCARD_READS; ++reads) {
    const std::ptrdiff_t count = read_now(read_buffer_);
    if (count < 0) return;
    if (count == 0) {
      emptied_at_ = std::chrono::steady_clock::now();
      return;
    }
    take_read(static_cast<std::size_t>(count));
    if (const auto mark = mark_in(buffered())) {
      read_position_ = *mark;
      return;
    }
    read_length_ = 0;
  }
  // A flood without a mark: what the driver holds goes too.
  flush_unread_input();
}

void StreamLine::wait_for_input(bool input_counts) {
  if (lost() || (input_counts && read_position_ < read_length_)) return;
  short revents = 0;
  const int limit = wait_limit_ms();
  const int ready = poll_one(fd_, input_counts ? POLLIN : 0, limit, revents);
  if (ready < 0 && errno == EINTR) return;  // a signal: the caller looks again
  if (ready == 0) {
    if (limit >= 0) limit_passed();
    return;
  }
  if (ready < 0 || ((revents & POLLIN) == 0 && hung_up(revents))) lose(ready < 0 ? errno : LOST_HANG_UP);
}

void StreamLine::write(std::span<const std::uint8_t> bytes) {
  if (lost()) return;
  write_wire(wire_bytes(bytes));
}

void StreamLine::write_wire(std::span<const std::uint8_t> out) {
  if (lost()) return;
  std::size_t sent = 0;
  while (sent < out.size()) {
    const std::ptrdiff_t count = write_now(out.subspan(sent));
    if (count > 0) {
      sent += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      lose(errno);
      return;
    }
    short revents = 0;
    const int ready = poll_one(fd_, POLLOUT, static_cast<int>(LINE_STALL.count()), revents);
    if (ready == 0 && !make_room()) return;
    if (ready > 0 && (revents & POLLOUT) == 0 && hung_up(revents)) {
      lose(LOST_HANG_UP);
      return;
    }
  }
  after_write();
}

}  // namespace crate
