// The serial line on a host serial device or on a pseudo-terminal.
//
// A device is opened raw at 9600 bit/s until set_speed says otherwise, with 7
// data bits, no parity, 1 stop bit, CLOCAL and CREAD and no flow control; DTR
// and RTS are raised. It is taken exclusively: TIOCEXCL and an exclusive
// flock, so a second program on the same device is refused. Reads are taken
// from the device in bulk into a buffer, masked to 7 bits, and handed out one
// byte at a time or all that waits there at once (buffered). A device opened by its path waits the usual second for a
// byte in a blocking read on a second descriptor of its own, with that
// time-out in the device's mode (no minimum, ten tenths), which wakes sooner
// than a poll followed by a read; every other wait polls, and the line's own
// descriptor stays non-blocking. The reading side (read_byte, discard_input)
// and the writing side (write, modem_status, set_dtr_rts) share nothing but
// the descriptors, so they may run on two threads. A write never hangs: when
// the line takes nothing for a second (its other end stopped reading), the
// bytes waiting to go out are dropped and the write goes on.
//
// A pseudo-terminal line (which com_link_posix.h publishes as COM1) keeps
// its other end open itself, so that the program at that end may close it
// and open it again without the line seeing a hang-up; it holds a shared
// flock there, so that another server is refused while a client (which takes
// SerialLock::SHARED) may attach.
//
// apply sets 8 data bits where its settings ask for them (reads are then
// not masked); a device is left with the settings it had before it was
// opened, put back when the line is destroyed. Closing a pseudo-terminal
// line drops what its other end has not read yet: wait_until_taken waits
// for that end to read it.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/serial_line.h"

struct termios;

namespace crate {

inline constexpr std::size_t SERIAL_READ_BUFFER_SIZE = 256;
inline constexpr std::size_t SERIAL_PATH_SIZE = 4096;
inline constexpr std::uint8_t SEVEN_BIT_MASK = 0x7F;
inline constexpr std::uint8_t EIGHT_BIT_MASK = 0xFF;
inline constexpr int DEFAULT_LINE_SPEED = 9600;
// A discard this soon after a read that left a pseudo-terminal empty drops
// only what that read buffered, without reading again: in a stop-and-wait
// exchange the other end sends nothing after a packet until it is answered
// but its end-of-line character (which the hunt for the next packet drops
// anyway) or, after a time-out of its own, the packet again (which its
// sequence number tells). On a device the driver is flushed every time.
inline constexpr std::chrono::microseconds QUIET_AFTER_EMPTYING{1000};
// A device opened by its path is waited on for this long (a second, the
// usual wait for a byte) in a blocking read of its own descriptor, which
// wakes sooner than a poll and a read; any other wait polls.
inline constexpr std::chrono::milliseconds BLOCKING_READ_WAIT{1000};

// How a device is taken: EXCLUSIVE for a server; SHARED for a client that
// attaches at the other end of a line published by a server.
enum class SerialLock { EXCLUSIVE, SHARED };

class PosixSerialLine final : public SerialLine {
 public:
  // Opens the device at path (for example "COM1", a link to /dev/ttyUSB0).
  // nullptr on failure, with a message naming the path in error ("COM1 is in
  // use by another program", "Can't open COM1: ...").
  static std::unique_ptr<PosixSerialLine> open_device(const std::string& path, std::string& error,
                                                      SerialLock lock = SerialLock::EXCLUSIVE);
  // Opens a pseudo-terminal for the port port_name, with its other end (see
  // device) held open and locked shared. nullptr on failure, with a message
  // naming the port in error ("Can't open a pseudo-terminal for COM1: ...").
  static std::unique_ptr<PosixSerialLine> open_pseudo_terminal(const std::string& port_name, std::string& error);

  ~PosixSerialLine() override;
  PosixSerialLine(const PosixSerialLine&) = delete;
  PosixSerialLine& operator=(const PosixSerialLine&) = delete;

  void set_speed(int bits_per_second) override;
  void apply(const LineSettings& settings) override;
  void write(std::span<const std::uint8_t> bytes) override;
  std::optional<std::uint8_t> read_byte(std::chrono::milliseconds wait) override;
  std::span<const std::uint8_t> buffered() override {
    return std::span<const std::uint8_t>(read_buffer_).subspan(read_position_, read_length_ - read_position_);
  }
  void take_buffered(std::size_t count) override { read_position_ += std::min(count, read_length_ - read_position_); }
  bool wait_until_taken(std::chrono::milliseconds limit) override;
  void discard_input() override;
  ModemStatus modem_status() override;
  void set_dtr_rts(bool on) override;

  // The device as opened: its path, or for a pseudo-terminal its other end.
  std::string device() const { return device_.data(); }
  bool pseudo_terminal() const { return slave_fd_ >= 0; }

 private:
  PosixSerialLine(int fd, int slave_fd, SerialLock lock);
  bool configure(int fd, int bits_per_second);
  void make_room();
  // Either end of a pseudo-terminal: the one this line opened, or the
  // program end of one that another program published.
  bool on_pseudo_terminal() const { return pseudo_terminal() || program_end_; }
  // Reads and drops until the line has nothing more; false when it stopped
  // for another reason (a flood, a closed other end), with bytes maybe left.
  bool read_until_empty();

  int fd_;
  int slave_fd_;  // pseudo-terminal only: the other end, kept open
  // A device opened by its path only: the device opened once more, without
  // O_NONBLOCK, for the reads that wait BLOCKING_READ_WAIT (-1: none).
  int wait_fd_ = -1;
  SerialLock lock_;
  const bool program_end_;  // fd_ is the program end of a pseudo-terminal (a client on a published link)
  int speed_ = DEFAULT_LINE_SPEED;
  int data_bits_ = LineSettings{}.data_bits;
  std::uint8_t read_mask_ = SEVEN_BIT_MASK;
  // A device opened by its path only: its settings as found, put back at the end.
  std::unique_ptr<::termios> found_mode_;
  std::array<char, SERIAL_PATH_SIZE> device_{};

  std::array<std::uint8_t, SERIAL_READ_BUFFER_SIZE> read_buffer_{};
  std::size_t read_position_ = 0;
  std::size_t read_length_ = 0;
  // When the last read of the device took all it had (NEVER_EMPTIED: not so).
  static constexpr std::chrono::steady_clock::time_point NEVER_EMPTIED{};
  std::chrono::steady_clock::time_point emptied_at_ = NEVER_EMPTIED;
};

// Copies a path into a buffer of SERIAL_PATH_SIZE, cut to fit and ended by a
// zero, so that it can be read in a signal handler.
void copy_path(std::array<char, SERIAL_PATH_SIZE>& to, std::string_view from);

}  // namespace crate
