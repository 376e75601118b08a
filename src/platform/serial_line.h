// The serial line to the Model 100: a host serial device, a pseudo-terminal
// or a network connection.
//
// The line runs raw at the chosen speed with 7 data bits (8 where its
// settings say so), no parity, 1 stop bit and no flow control. Received
// bytes come back masked to the character size. A write
// returns when its bytes have left the port, so that a wait for the answer
// counts from the end of the transmission.
//
// A line may be lost: a device that hangs up or goes away (a USB adapter
// pulled out), a pseudo-terminal whose other end closed, a connection that
// ended. From then on nothing is read and writes go nowhere, at once, until
// reopen brings a device line back where it was, with the same settings.
//
// One thread may read while another writes and looks at the modem lines (the
// V1.0 reader thread); discard_input, discard_before_mark and wait_for_input
// belong to the reading side, reopen to neither while both run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace crate {

// The mark that begins every packet (SOH): what a flush keeps.
inline constexpr std::uint8_t LINE_MARK = 1;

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

  // Sets the speed: 300, 1200, 2400, 9600 or 19200 bit/s. 0, or -1 when the
  // line refused it, with the reason in error.
  [[nodiscard]] virtual int set_speed(int bits_per_second, std::string& error) = 0;
  // Sets speed and character size together, as set_speed. A line without a
  // character size of its own (a test's stand-in) takes the speed alone.
  [[nodiscard]] virtual int apply(const LineSettings& settings, std::string& error) {
    return set_speed(settings.bits_per_second, error);
  }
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
  // Drops what was received before the first mark (SOH) and keeps the mark
  // and everything after it: old noise goes, a packet whose start has come
  // stays. With no mark received, the same as discard_input. (A stand-in
  // that never carries packets may drop all.)
  virtual void discard_before_mark() { discard_input(); }
  // Waits with no time limit until a byte has come (input_counts), or until
  // the line is lost. A line that has a limit of its own (a connection's idle
  // time-out) is lost when it passes. A line that cannot wait so returns at
  // once.
  virtual void wait_for_input(bool input_counts) { (void)input_counts; }
  // Hands on, on the calling thread, what the line has to tell besides its
  // bytes (the line of a listening server on the terminal: what its
  // connections did). The waits of the server's program call it.
  virtual void deliver_events() {}
  // Whether a modem may sit at this end of the line (a serial device), to be
  // sent CTRL.MDM's modem string; a network connection has none.
  virtual bool modem_attached() const { return true; }
  // DSR and CTS; a device without modem lines reads both as on.
  virtual ModemStatus modem_status() = 0;
  // Raises or drops DTR and RTS.
  virtual void set_dtr_rts(bool on) = 0;

  // Whether the line has been lost, and why ("hang-up", "closed by the peer").
  virtual bool lost() const { return false; }
  virtual std::string lost_reason() const { return {}; }
  // Whether a lost line may come back where it was (a device opened by its
  // path); a connection that ended never does.
  virtual bool can_come_back() const { return false; }
  // Tries, for up to `wait`, to open a lost line again where it was, with the
  // same settings; true when it is back (or was never lost).
  virtual bool reopen(std::chrono::milliseconds wait) {
    (void)wait;
    return !lost();
  }
};

}  // namespace crate
