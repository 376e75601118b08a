// The serial line on a host serial device or on a pseudo-terminal: a
// StreamLine (stream_line_posix.h) on a terminal descriptor.
//
// A device is opened raw at 9600 bit/s until set_speed says otherwise, with 7
// data bits, no parity, 1 stop bit, CLOCAL and CREAD and no flow control; DTR
// and RTS are raised, and the driver is asked for low latency (a USB adapter
// otherwise holds received bytes up to its latency timer; open_note says
// when the driver refused). It is taken exclusively: TIOCEXCL and an
// exclusive flock, so a second program on the same device is refused;
// TIOCEXCL is cleared again before the device is closed, also when a signal
// ends the program, so that a later open by another user is not refused. A
// device opened by its path waits the usual second for a byte in a blocking
// read on a second descriptor of its own, with that time-out in the device's
// mode (no minimum, ten tenths), which wakes sooner than a poll followed by a
// read; every other wait polls, and the line's own descriptor stays
// non-blocking. When the line takes nothing for a second (its other end
// stopped reading), the bytes waiting to go out are dropped and the write
// goes on.
//
// A device opened by its path is lost when it hangs up, fails, or its path
// no longer leads to it (looked at after each wait that brought nothing);
// reopen opens the same path again with the same speed, lines and locks
// (a /dev/serial/by-id/ name comes back when the adapter is plugged in).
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

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/exit_cleanup_posix.h"
#include "platform/serial_line.h"
#include "platform/stream_line_posix.h"

struct termios;

namespace crate {

inline constexpr std::size_t SERIAL_PATH_SIZE = 4096;
inline constexpr int DEFAULT_LINE_SPEED = 9600;
// A device opened by its path is waited on for this long (a second, the
// usual wait for a byte) in a blocking read of its own descriptor, which
// wakes sooner than a poll and a read; any other wait polls.
inline constexpr std::chrono::milliseconds BLOCKING_READ_WAIT{1000};
// How often a lost device's path is tried while reopen waits.
inline constexpr std::chrono::milliseconds REOPEN_INTERVAL{100};

// How a device is taken: EXCLUSIVE for a server; SHARED for a client that
// attaches at the other end of a line published by a server.
enum class SerialLock { EXCLUSIVE, SHARED };

class PosixSerialLine final : public StreamLine {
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

  int set_speed(int bits_per_second, std::string& error) override;
  int apply(const LineSettings& settings, std::string& error) override;
  bool wait_until_taken(std::chrono::milliseconds limit) override;
  ModemStatus modem_status() override;
  void set_dtr_rts(bool on) override;
  bool can_come_back() const override { return !pseudo_terminal() && device_[0] != '\0'; }
  bool reopen(std::chrono::milliseconds wait) override;

  // The device as opened: its path, or for a pseudo-terminal its other end.
  std::string device() const { return device_.data(); }
  bool pseudo_terminal() const { return slave_fd_ >= 0; }
  // What the open found worth telling (the driver refused low latency);
  // empty when nothing.
  const std::string& open_note() const { return open_note_; }

 protected:
  std::ptrdiff_t read_waiting(std::span<std::uint8_t> into, int timeout_ms) override;
  // A terminal that fails with EIO has hung up (a pseudo-terminal whose far
  // end closed, an adapter pulled out).
  std::string describe_loss(int code) const override;
  bool make_room() override;
  void after_write() override;
  bool reads_reach_all_input() const override { return on_pseudo_terminal(); }
  void flush_unread_input() override;

 private:
  PosixSerialLine(int fd, int slave_fd, SerialLock lock);
  // The steps of open_device on this line (also those of reopen); false with
  // a message in error and nothing left open.
  bool open_path(std::string& error);
  bool configure(int fd, int bits_per_second);
  // Clears the exclusive flag and closes the device's descriptors.
  void close_device();
  // Either end of a pseudo-terminal: the one this line opened, or the
  // program end of one that another program published.
  bool on_pseudo_terminal() const { return pseudo_terminal() || program_end_; }
  // After a wait that brought nothing: whether the path still leads to the
  // device opened (the line is lost when not).
  void check_path();
  static void clear_exclusive(void* line, bool from_signal);

  int slave_fd_;  // pseudo-terminal only: the other end, kept open
  // A device opened by its path only: the device opened once more, without
  // O_NONBLOCK, for the reads that wait BLOCKING_READ_WAIT (-1: none).
  int wait_fd_ = -1;
  SerialLock lock_;
  bool program_end_ = false;  // the program end of a pseudo-terminal (a client on a published link)
  // The descriptor whose TIOCEXCL is to be cleared (-1: none), for the exit cleanup.
  std::atomic<int> exclusive_fd_{-1};
  ExitCleanupId cleanup_id_ = NO_EXIT_CLEANUP;
  dev_t device_number_ = 0;  // of the device opened by its path
  int speed_ = DEFAULT_LINE_SPEED;
  int data_bits_ = LineSettings{}.data_bits;
  // A device opened by its path only: its settings as found, put back when
  // it is closed.
  std::unique_ptr<::termios> found_mode_;
  std::array<char, SERIAL_PATH_SIZE> device_{};
  std::string open_note_;
};

// Copies a path into a buffer of SERIAL_PATH_SIZE, cut to fit and ended by a
// zero, so that it can be read in a signal handler.
void copy_path(std::array<char, SERIAL_PATH_SIZE>& to, std::string_view from);

// What the log says when a driver refuses low latency with error_number
// (nothing for a device that has no such setting, such as a pseudo-terminal).
std::string low_latency_note(int error_number);

}  // namespace crate
