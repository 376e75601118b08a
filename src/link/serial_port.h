// The port operations that the packet layer is built on: send bytes, drop what
// cannot be an answer, and wait a bounded number of cycles for one byte.
//
// The V3.0 server polls its line and ends a wait early when a key is waiting at
// the PC (PolledPort); the V1.0 server reads a ring filled behind its back and
// does not look at the keyboard (v1/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace crate {

class SerialLine;
class Console;

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Sends the bytes (serial_write_byte of each, in one transmission).
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  // Drops pending input: everything waiting, unless a transmission went out
  // since the last flush, in which case what arrived after it is kept.
  virtual void flush_input() = 0;
  // Waits up to `cycles` cycles for a byte: gives it (1..127), or 0 for none,
  // a NUL, or (V3.0) a key waiting at the end of a cycle. 0 cycles: no wait.
  virtual int read_byte_with_timeout(int cycles) = 0;
  // The bytes that have already arrived, as the next read_byte_with_timeout
  // calls give them (1..127, 0 for a NUL), to be had without a wait; take
  // consumes the first count of them. A port may keep none.
  virtual std::span<const std::uint8_t> waiting() { return {}; }
  virtual void take(std::size_t count) { (void)count; }
};

}  // namespace crate
