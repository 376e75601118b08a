// The serial line to the Model 100: a host serial device or a pseudo-terminal.
//
// The line runs raw at the chosen speed with 7 data bits (8 where its
// settings say so), no parity, 1 stop bit and no flow control. Received
// bytes come back masked to the character size. A write
// returns when its bytes have left the port, so that a wait for the answer
// counts from the end of the transmission.
//
// One thread may read while another writes and looks at the modem lines (the
// V1.0 reader thread); discard_input belongs to the reading side.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace crate {

// The settings of a line as a value: its speed and character size. The
// servers' Kermit line has 7 data bits; a line that carries whole bytes (the
// BASIC loader of crate-store bootstrap) has 8.
struct LineSettings {
  int bits_per_second = 9600;
  int data_bits = 7;
};

struct ModemStatus {
  bool dsr = true;
  bool cts = true;
};

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // Sets the speed: 300, 1200, 2400, 9600 or 19200 bit/s.
  virtual void set_speed(int bits_per_second) = 0;
  // Sets speed and character size together. A line without a character size
  // of its own (a test's stand-in) takes the speed alone.
  virtual void apply(const LineSettings& settings) { set_speed(settings.bits_per_second); }
  // Sends the bytes in one write and waits until they have left the port.
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  // Waits up to `wait` for a received byte; nullopt when none came.
  virtual std::optional<std::uint8_t> read_byte(std::chrono::milliseconds wait) = 0;
  // The received bytes that wait in the line's own buffer, masked as
  // read_byte masks them: what the next read_byte calls give at once, without
  // a wait or a system call. take_buffered(count) takes the first count of them. A line that
  // keeps no buffer of its own has none.
  virtual std::span<const std::uint8_t> buffered() { return {}; }
  virtual void take_buffered(std::size_t count) { (void)count; }
  // Waits until the other end has taken what was written, so that closing
  // the line loses none of it: true when it has, false when it took nothing
  // more for `limit`. A device has taken it once write returns; so has any
  // line that cannot tell.
  virtual bool wait_until_taken(std::chrono::milliseconds limit) {
    (void)limit;
    return true;
  }
  // Drops every byte received and not yet read.
  virtual void discard_input() = 0;
  // DSR and CTS; a device without modem lines reads both as on.
  virtual ModemStatus modem_status() = 0;
  // Raises or drops DTR and RTS.
  virtual void set_dtr_rts(bool on) = 0;
};

}  // namespace crate
