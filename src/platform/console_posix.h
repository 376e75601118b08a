// The console on the host terminal: standard input and output, or any pair of
// file descriptors (a pseudo-terminal in the tests).
//
// When the input is a terminal it is put in raw mode for the life of the
// object: no echo, no canonical input, no output translation, Ctrl-S/Ctrl-Q
// and Ctrl-Z are keys; Ctrl-C (and Ctrl-\) still end the program, and the saved
// settings are put back on every way out: destructor, exit, SIGINT, SIGTERM,
// SIGHUP, SIGQUIT. At exit() the buffered output is written out first, so a
// last message before the program ends reaches the screen, and the cursor
// can be left below what the program drew (leave_cursor_below_row). Output
// is buffered and flushed before every look at the keyboard. Keys are
// decoded by KeyDecoder.
//
// When the input is not a terminal (a file, a pipe, /dev/null) nothing is set;
// its bytes are read as keys. At its end no key is ever waiting, and a key
// read gives ESC, so a menu backs out and a server with no keyboard keeps
// serving.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/console.h"
#include "platform/exit_cleanup_posix.h"
#include "platform/key_decoder.h"

namespace crate {

inline constexpr std::size_t CONSOLE_OUTPUT_BUFFER_SIZE = 4096;

class PosixConsole final : public Console {
 public:
  // The console on standard input and output.
  PosixConsole();
  // The console on the given descriptors, which stay open and owned by the
  // caller; quiet_gap is the wait that tells a lone ESC from a sequence.
  PosixConsole(int input_fd, int output_fd, std::chrono::milliseconds quiet_gap = KEY_QUIET_GAP);
  ~PosixConsole() override;
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  void write(std::uint8_t byte) override;
  void write(std::string_view bytes) override;
  void flush() override;
  bool output_queued() const override { return output_length_ > 0; }
  bool key_waiting() override;
  std::uint8_t read_key() override;
  bool input_ended() const override;

  // True when the input is a terminal and raw mode is on.
  bool raw_mode() const { return raw_mode_; }

  // Where the cursor is left when the terminal is put back at the end: at
  // the start of the line below row `rows` (counted from 1; on a terminal
  // with fewer rows below its last, which then scrolls one line), in the
  // ordinary colours, so that what follows the program (the shell's prompt)
  // starts below what it drew, not in the middle of it. Only when the
  // program wrote anything; 0, the default, leaves the cursor as it is.
  void leave_cursor_below_row(int rows);

 private:
  void enter_raw_mode();
  // The exit cleanup: writes out what is buffered (not in a signal handler)
  // and puts the saved terminal settings back.
  static void restore_terminal(void* console, bool from_signal);
  // Waits up to timeout_ms (-1: without limit) for input and decodes what came.
  void take_input(int timeout_ms);
  // Milliseconds left of the quiet gap since the last byte (0 when over).
  int quiet_gap_left_ms() const;
  // Settles a pending sequence once the gap is over; false if time is left.
  bool settle_pending_sequence();

  int input_fd_;
  int output_fd_;
  std::chrono::milliseconds quiet_gap_;
  bool raw_mode_ = false;
  volatile bool settings_saved_ = false;  // read by the exit cleanup
  volatile bool output_written_ = false;  // read by the exit cleanup
  bool input_ended_ = false;
  ExitCleanupId cleanup_id_ = NO_EXIT_CLEANUP;

  std::array<char, CONSOLE_OUTPUT_BUFFER_SIZE> output_{};
  std::size_t output_length_ = 0;
  // Written by the exit cleanup after the program's own output.
  std::array<char, 32> end_text_{};
  std::size_t end_length_ = 0;

  KeyDecoder decoder_;
  std::chrono::steady_clock::time_point last_input_time_{};
  std::optional<std::uint8_t> pending_scan_;  // second half of an extended key

  // The terminal's settings before raw mode, kept as raw bytes so that this
  // header needs no host header; restored by the exit cleanup.
  alignas(8) std::array<unsigned char, 128> saved_settings_{};
};

// The console of a server without a terminal: what the program writes for
// the PC user (a start-up failure such as "Can't find CTRL.MDM file") goes
// to standard error a line at a time, without the carriage returns and bells
// that only a screen wants, so that a log stays plain. No key ever waits; a
// key read gives ESC.
class PosixMessageConsole final : public Console {
 public:
  PosixMessageConsole() = default;
  ~PosixMessageConsole() override { flush(); }
  PosixMessageConsole(const PosixMessageConsole&) = delete;
  PosixMessageConsole& operator=(const PosixMessageConsole&) = delete;

  void write(std::uint8_t byte) override;
  void write(std::string_view bytes) override;
  void flush() override;
  bool key_waiting() override { return false; }
  std::uint8_t read_key() override;

 private:
  std::array<char, CONSOLE_OUTPUT_BUFFER_SIZE> output_{};
  std::size_t output_length_ = 0;
};

}  // namespace crate
