// The port that m100's Client reads through: the client drops no input
// before reading a packet, so that a packet that follows another at once
// (the acknowledgement after an error packet) is kept; pending input is
// still dropped before each transmission, by the port below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "link/serial_port.h"

namespace crate::m100 {

class ClientPort final : public SerialPort {
 public:
  explicit ClientPort(SerialPort& port) : port_(port) {}
  void write(std::span<const std::uint8_t> bytes) override { port_.write(bytes); }
  void flush_input() override {}
  int read_byte_with_timeout(int cycles) override { return port_.read_byte_with_timeout(cycles); }
  std::span<const std::uint8_t> waiting() override { return port_.waiting(); }
  void take(std::size_t count) override { port_.take(count); }

 private:
  SerialPort& port_;
};

}  // namespace crate::m100
