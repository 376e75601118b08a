// The port operations that the packet layer is built on: send bytes, drop what
// cannot be an answer, and wait a bounded number of cycles for one byte.
//
// The V3.0 server polls its line and ends a wait early when a key is waiting at
// the PC (PolledPort); the V1.0 server reads a ring filled behind its back and
// does not look at the keyboard (v1/).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace crate {

class SerialLine;
class Console;

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Sends the bytes (serial_write_byte of each, in one transmission).
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  // Drops pending input: unless a transmission went out since the last flush
  // (what arrived after it is kept), what waits before the first mark (SOH);
  // a packet whose start has come is never dropped.
  virtual void flush_input() = 0;
  // Waits up to `cycles` cycles for a byte: gives it (1..127), or 0 for none,
  // a NUL, or (V3.0) a key waiting at the end of a cycle. 0 cycles: no wait.
  virtual int read_byte_with_timeout(int cycles) = 0;
  // The bytes that have already arrived, as the next read_byte_with_timeout
  // calls give them (1..127, 0 for a NUL), to be had without a wait; take
  // consumes the first count of them. A port may keep none.
  virtual std::span<const std::uint8_t> waiting() { return {}; }
  virtual void take(std::size_t count) { (void)count; }

  // Drops everything waiting, what came after the last transmission too
  // (after the utility, once a lost line is back).
  virtual void drop_input() {}
  // The idle wait of a server with no keyboard: waits with no time limit
  // until a byte has come (input_counts) or the line is lost.
  virtual void wait_for_input(bool input_counts) { (void)input_counts; }
  // The line's life (see SerialLine): whether it is lost and why, whether it
  // may come back, and a try of up to `wait` to open it again.
  virtual bool line_lost() { return false; }
  virtual std::string line_lost_reason() { return {}; }
  virtual bool line_can_come_back() { return false; }
  virtual bool reopen_line(std::chrono::milliseconds wait) {
    (void)wait;
    return !line_lost();
  }
};

}  // namespace crate
