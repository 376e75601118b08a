// What every line on a host descriptor shares, whatever stands behind it (a
// serial device, a pseudo-terminal, a network connection): the read buffer
// and its 7-bit mask, the rules for dropping received input, the write that
// never hangs, the wait with no time limit, and the loss of the line.
//
// Received bytes are read in bulk into a buffer, masked to 7 bits (to 8 on a
// line set to whole bytes), and handed out one at a time or all that waits
// there at once (buffered).
//
// Dropping input: discard_input drops all that was received; on a line whose
// every received byte can be read (a pseudo-terminal, a socket), by reading
// until nothing is left, and a discard within QUIET_AFTER_EMPTYING of a read
// that left the line empty drops only what that read buffered (in a
// stop-and-wait exchange nothing but the other end's end-of-line character,
// or its packet again, can have come since); a device's driver is flushed.
// discard_before_mark drops only what came before the first mark (SOH), so
// a packet whose start has arrived is never lost to a flush.
//
// A write goes out whole, and returns once the bytes have left; when the
// line takes nothing for LINE_STALL (its other end stopped reading), the
// kind of line makes room or gives the rest up, so that a write never hangs.
//
// A hang-up, a read or write error, or a peer that closed makes the line
// lost: reads give nothing at once, writes go nowhere, until the kind of
// line reopens it. The reading side (read_byte, the discards,
// wait_for_input) and the writing side (write) share nothing but the
// descriptor and the loss, so they may run on two threads.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/serial_line.h"

namespace crate {

inline constexpr std::size_t SERIAL_READ_BUFFER_SIZE = 256;
inline constexpr std::uint8_t SEVEN_BIT_MASK = 0x7F;
inline constexpr std::uint8_t EIGHT_BIT_MASK = 0xFF;
// See the rules for dropping input above.
inline constexpr std::chrono::microseconds QUIET_AFTER_EMPTYING{1000};
// How long a write waits for a line that takes nothing before it makes room.
inline constexpr std::chrono::milliseconds LINE_STALL{1000};

class StreamLine : public SerialLine {
 public:
  StreamLine(const StreamLine&) = delete;
  StreamLine& operator=(const StreamLine&) = delete;

  void write(std::span<const std::uint8_t> bytes) override;
  std::optional<std::uint8_t> read_byte(std::chrono::milliseconds wait) override;
  std::span<const std::uint8_t> buffered() override {
    return std::span<const std::uint8_t>(read_buffer_).subspan(read_position_, read_length_ - read_position_);
  }
  void take_buffered(std::size_t count) override;
  void discard_input() override;
  void discard_before_mark() override;
  void wait_for_input(bool input_counts) override;

  bool lost() const override { return lost_code_.load(std::memory_order_acquire) != 0; }
  std::string lost_reason() const override;

 protected:
  // The reasons of a loss besides an error number (which is positive).
  static constexpr int LOST_HANG_UP = -1;      // the device hung up; a socket's peer closed
  static constexpr int LOST_GONE = -2;         // the device's node is gone or is another device now
  static constexpr int LOST_IDLE = -3;         // nothing came for the line's own limit
  static constexpr int LOST_PEER_CLOSED = -4;  // a connection closed by the other side
  static constexpr int LOST_STALLED = -5;      // the other side took nothing for LINE_STALL

  explicit StreamLine(int fd) : fd_(fd) {}
  ~StreamLine() override = default;  // the kind of line closes its descriptors

  int fd() const { return fd_; }
  void set_fd(int fd) { fd_ = fd; }
  // SEVEN_BIT_MASK, or EIGHT_BIT_MASK for a line of whole bytes.
  void set_read_mask(std::uint8_t mask) { read_mask_ = mask; }
  // Marks the line lost for `code` (the first reason stays).
  void lose(int code);
  // The line is back (reopened): not lost, nothing buffered.
  void found_again();
  // Writes bytes as they go on the descriptor, whole, with the stall limit
  // (what write does after wire_bytes).
  void write_wire(std::span<const std::uint8_t> out);
  // The words of a loss in the log ("hang-up", "Input/output error").
  virtual std::string describe_loss(int code) const;

  // Reads what has come into `into` without waiting: the count, 0 for
  // nothing now, -1 when the line is lost (lose has been called).
  virtual std::ptrdiff_t read_now(std::span<std::uint8_t> into);
  // Waits up to timeout_ms (0: not at all) for input and reads it: as
  // read_now, 0 also for nothing within the time.
  virtual std::ptrdiff_t read_waiting(std::span<std::uint8_t> into, int timeout_ms);
  // The bytes of a write as they go out on the descriptor.
  virtual std::span<const std::uint8_t> wire_bytes(std::span<const std::uint8_t> bytes) { return bytes; }
  // One write of the descriptor: the count written, -1 with errno set.
  virtual std::ptrdiff_t write_now(std::span<const std::uint8_t> bytes);
  // The line has taken nothing for LINE_STALL: true when room was made and
  // the write goes on, false to give the rest of it up.
  virtual bool make_room() { return false; }
  // After a whole write: wait until the bytes have left (a device drains).
  virtual void after_write() {}
  // Whether every received byte can be reached by reading (a pseudo-terminal,
  // a socket) rather than by a flush of the driver (a device).
  virtual bool reads_reach_all_input() const { return true; }
  // Flushes what a device's driver holds received.
  virtual void flush_unread_input() {}
  // The longest wait_for_input waits (a connection's idle limit), in ms; -1
  // for none. When it passes, limit_passed is called.
  virtual int wait_limit_ms() const { return -1; }
  virtual void limit_passed() {}
  // Whether the descriptor, polled with `revents`, has hung up.
  static bool hung_up(short revents);

 private:
  // Moves a read of count bytes into the buffer, masked to 7 bits.
  void take_read(std::size_t count);
  // Reads and drops until the line has nothing more; false when it stopped
  // for another reason (a flood, a loss), with bytes maybe left.
  bool read_until_empty();

  int fd_;
  std::uint8_t read_mask_ = SEVEN_BIT_MASK;
  std::atomic<int> lost_code_{0};
  std::array<std::uint8_t, SERIAL_READ_BUFFER_SIZE> read_buffer_{};
  std::size_t read_position_ = 0;
  std::size_t read_length_ = 0;
  // When the last read took all the line had (NEVER_EMPTIED: not so).
  static constexpr std::chrono::steady_clock::time_point NEVER_EMPTIED{};
  std::chrono::steady_clock::time_point emptied_at_ = NEVER_EMPTIED;
};

// Waits in poll for one descriptor; the poll's result, with its revents.
int poll_one(int fd, short events, int timeout_ms, short& revents);
// Milliseconds from now until deadline, rounded up; 0 when it has passed.
int milliseconds_until(std::chrono::steady_clock::time_point deadline);
// Sleeps until deadline (in poll, never by spinning).
void sleep_until(std::chrono::steady_clock::time_point deadline);

}  // namespace crate
