/*
 * Turns a terminal's byte stream into PC keys and holds screen output in a buffer until a flush.
 * Input passes through take_input into the decoder, from which key_waiting and read_key draw; a
 * begun sequence is settled once the input has been quiet for the gap. The exit cleanup is
 * registered before raw mode is entered, and it puts the terminal back on destruction or a signal.
 * A second console sends messages to standard error and has no keys.
 */
#include "platform/console_posix.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/ascii.h"

namespace crate {
namespace {

constexpr std::size_t INPUT_CHUNK = 32;

static_assert(sizeof(termios) <= sizeof(std::array<unsigned char, 128>));

// Writes all the bytes; drops them when the output is gone (the console has
// no error path).
void write_all(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written > 0) {
      bytes += written;
      length -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      // A non-blocking output that is full is waited for without limit, so a slow terminal loses
      // nothing and the loop does not spin.
      pollfd out{fd, POLLOUT, 0};
      ::poll(&out, 1, -1);
    } else {
      return;
    }
  }
}

}  // namespace

PosixConsole::PosixConsole() : PosixConsole(STDIN_FILENO, STDOUT_FILENO) {}

PosixConsole::PosixConsole(int input_fd, int output_fd, std::chrono::milliseconds quiet_gap)
    : input_fd_(input_fd), output_fd_(output_fd), quiet_gap_(quiet_gap) {
  cleanup_id_ = register_exit_cleanup(&PosixConsole::restore_terminal, this);
  // Without the cleanup nothing could promise to put the terminal back.
  if (cleanup_id_ != NO_EXIT_CLEANUP && ::isatty(input_fd_) == 1) enter_raw_mode();
}

PosixConsole::~PosixConsole() {
  // Flushed here as well as in the cleanup, because without a registered cleanup nothing else
  // would send the queue.
  flush();
  unregister_exit_cleanup(cleanup_id_, true);
}

void PosixConsole::enter_raw_mode() {
  termios saved{};
  if (::tcgetattr(input_fd_, &saved) != 0) return;
  std::memcpy(saved_settings_.data(), &saved, sizeof saved);
  settings_saved_ = true;  // before the change, so that a signal puts it back

  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // ISIG stays on: Ctrl-C ends the program through the exit cleanup.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  // A stopped program would leave the terminal raw: Ctrl-Z is a key here.
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  // A read returns as soon as one byte is there; all timing is left to poll in take_input.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  while (::tcsetattr(input_fd_, TCSADRAIN, &raw) != 0) {
    if (errno != EINTR) return;
  }
  raw_mode_ = true;
}

void PosixConsole::leave_cursor_below_row(int rows) {
  end_length_ = 0;
  if (rows <= 0) return;
  // With rows 24 this resets the attributes, moves to row 24, column 1, and goes one line further.
  // A text that would not fit whole leaves end_length_ at 0, so none is sent.
  const int length = std::snprintf(end_text_.data(), end_text_.size(), "\x1b[0m\x1b[%d;1H\r\n", rows);
  if (length > 0 && static_cast<std::size_t>(length) < end_text_.size()) end_length_ = static_cast<std::size_t>(length);
}

void PosixConsole::restore_terminal(void* console, bool from_signal) {
  auto* const self = static_cast<PosixConsole*>(console);
  // A signal can arrive while write or flush is changing the buffer, so the queue is left alone
  // then.
  if (!from_signal) self->flush();
  if (self->output_written_ && self->end_length_ > 0)
    write_all(self->output_fd_, self->end_text_.data(), self->end_length_);
  if (!self->settings_saved_) return;
  termios saved{};
  std::memcpy(&saved, self->saved_settings_.data(), sizeof saved);
  ::tcsetattr(self->input_fd_, TCSADRAIN, &saved);
}

void PosixConsole::write(std::uint8_t byte) {
  if (output_length_ == output_.size()) flush();
  output_[output_length_++] = static_cast<char>(byte);
}

void PosixConsole::write(std::string_view bytes) {
  for (const char c : bytes) write(static_cast<std::uint8_t>(c));
}

void PosixConsole::flush() {
  // Set before the bytes go out, so that a signal during the write still gets the end text.
  if (output_length_ > 0) output_written_ = true;
  write_all(output_fd_, output_.data(), output_length_);
  output_length_ = 0;
}

bool PosixConsole::key_waiting() {
  flush();
  if (pending_scan_ || decoder_.key_waiting()) return true;
  take_input(0);
  // A begun sequence is settled now (at most one quiet gap), so that a lone
  // ESC counts as a waiting key.
  while (!decoder_.key_waiting() && decoder_.sequence_pending() && !settle_pending_sequence()) {
    take_input(quiet_gap_left_ms());
  }
  return decoder_.key_waiting();
}

// A key without a character takes two calls: with scan code 72 the first returns 0 and keeps 72 in
// pending_scan_, and the second returns 72 before looking at any newer input.
std::uint8_t PosixConsole::read_key() {
  if (pending_scan_) {
    const std::uint8_t scan_code = *pending_scan_;
    pending_scan_.reset();
    return scan_code;
  }
  flush();
  for (;;) {
    if (const std::optional<PcKey> key = decoder_.next_key()) {
      if (key->character != 0) return key->character;
      pending_scan_ = key->scan;
      return 0;
    }
    // Looked at before input_ended_, so that a sequence cut off by the end of input still yields
    // its keys before ESC is given for good.
    if (decoder_.sequence_pending()) {
      if (!settle_pending_sequence()) take_input(quiet_gap_left_ms());
    } else if (input_ended_) {
      return ESC;
    } else {
      take_input(-1);
    }
  }
}

bool PosixConsole::input_ended() const {
  return input_ended_ && !pending_scan_ && !decoder_.key_waiting() && !decoder_.sequence_pending();
}

bool PosixConsole::settle_pending_sequence() {
  // After the end of input no byte can complete the sequence, so it is settled without waiting out
  // the gap.
  if (!input_ended_ && quiet_gap_left_ms() > 0) return false;
  decoder_.quiet_gap_elapsed();
  return true;
}

int PosixConsole::quiet_gap_left_ms() const {
  const auto since = std::chrono::steady_clock::now() - last_input_time_;
  // Rounded up: with 0.4 ms left this gives 1, where truncation would give 0 and end the gap
  // early.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(quiet_gap_ - since);
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void PosixConsole::take_input(int timeout_ms) {
  if (input_ended_) return;
  pollfd in{input_fd_, POLLIN, 0};
  const int ready = ::poll(&in, 1, timeout_ms);
  if (ready <= 0) return;  // time-out, or EINTR: the caller looks again
  // Hang-ups and errors go on to the read too, since its result is what sets input_ended_.
  if ((in.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) return;
  std::array<std::uint8_t, INPUT_CHUNK> bytes{};
  // Never read more than the decoder can hold, so no typed key is lost.
  const std::size_t room = decoder_.room() > MAX_KEY_SEQUENCE ? decoder_.room() - MAX_KEY_SEQUENCE : 1;
  // With decoder room for MAX_KEY_SEQUENCE + 5 bytes at most 5 are read; at or below that reserve
  // one byte is still asked for, as a read of 0 bytes would look like the end of input.
  const ssize_t count = ::read(input_fd_, bytes.data(), room < bytes.size() ? room : bytes.size());
  if (count > 0) {
    for (ssize_t i = 0; i < count; ++i) decoder_.feed(bytes[static_cast<std::size_t>(i)]);
    last_input_time_ = std::chrono::steady_clock::now();
  } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
    input_ended_ = true;  // end of input, or the terminal is gone
  }
}

// Carriage returns and bells are dropped, so "\r\n" goes out as "\n", and each line is sent as
// soon as it ends.
void PosixMessageConsole::write(std::uint8_t byte) {
  if (byte == '\r' || byte == '\a') return;
  if (output_length_ == output_.size()) flush();
  output_[output_length_++] = static_cast<char>(byte);
  if (byte == '\n') flush();
}

void PosixMessageConsole::write(std::string_view bytes) {
  for (const char c : bytes) write(static_cast<std::uint8_t>(c));
}

void PosixMessageConsole::flush() {
  write_all(STDERR_FILENO, output_.data(), output_length_);
  output_length_ = 0;
}

std::uint8_t PosixMessageConsole::read_key() { return ESC; }

}  // namespace crate
