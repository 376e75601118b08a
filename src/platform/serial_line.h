// The serial line to the Model 100: a host serial device or a pseudo-terminal.
//
// The line runs raw at the chosen speed with 7 data bits, no parity, 1 stop
// bit and no flow control. Received bytes come back masked to 7 bits. A write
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

struct ModemStatus {
  bool dsr = true;
  bool cts = true;
};

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // Sets the speed: 300, 1200, 2400 or 9600 bit/s.
  virtual void set_speed(int bits_per_second) = 0;
  // Sends the bytes in one write and waits until they have left the port.
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  // Waits up to `wait` for a received byte; nullopt when none came.
  virtual std::optional<std::uint8_t> read_byte(std::chrono::milliseconds wait) = 0;
  // The received bytes that wait in the line's own buffer, masked to 7 bits:
  // what the next read_byte calls give at once, without a wait or a system
  // call. take_buffered(count) takes the first count of them. A line that
  // keeps no buffer of its own has none.
  virtual std::span<const std::uint8_t> buffered() { return {}; }
  virtual void take_buffered(std::size_t count) { (void)count; }
  // Drops every byte received and not yet read.
  virtual void discard_input() = 0;
  // DSR and CTS; a device without modem lines reads both as on.
  virtual ModemStatus modem_status() = 0;
  // Raises or drops DTR and RTS.
  virtual void set_dtr_rts(bool on) = 0;
};

}  // namespace crate
