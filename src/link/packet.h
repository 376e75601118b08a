// Kermit packets on the serial line: framing, the single-character block
// check, and the hunt for the next good packet.
//
// The data field is sent and received exactly as given; quoting happens before,
// in link/encoding. Every packet read up to its check advances the activity
// letter on the screen, through the PacketObserver.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "link/parameters.h"
#include "link/serial_port.h"

namespace crate {

inline constexpr std::uint8_t SOH = 1;
inline constexpr int PACKET_DATA_SIZE = 94;
inline constexpr int SEND_BUFFER_SIZE = 101;
inline constexpr int MAX_SEND_DATA = SEND_BUFFER_SIZE - 6;  // 95 data characters

// A received or outgoing data field; a received one is followed by a NUL.
using PacketBuffer = std::array<std::uint8_t, PACKET_DATA_SIZE>;

constexpr std::uint8_t tochar(int x) { return static_cast<std::uint8_t>((x & 0xFF) + 32); }
constexpr int unchar(int x) { return (x & 0xFF) - 32; }
constexpr std::uint8_t ctl(int x) { return static_cast<std::uint8_t>((x & 0xFF) ^ 64); }

// Kermit block check type 1 over a running 8-bit sum: a number 0 to 63.
constexpr int packet_check(std::uint8_t sum) { return (sum + ((sum & 0xC0) >> 6)) & 0x3F; }

// Told of every packet read up to its check, good or bad.
class PacketObserver {
 public:
  virtual ~PacketObserver() = default;
  virtual void packet_read() = 0;
};

class PacketLink {
 public:
  PacketLink(SerialPort& port, const LinkParameters& parameters, PacketObserver* observer)
      : port_(port), parameters_(parameters), observer_(observer) {}

  // Sends the padding, then one packet from SOH to the end-of-line character.
  // At most MAX_SEND_DATA data characters are sent.
  void send_packet(std::uint8_t type, int sequence, std::span<const std::uint8_t> data);

  // Reads one packet into buffer (data, then a NUL). Gives its type letter when
  // its check is right, else 0 (time-out, bad check, a key at the PC, a LEN
  // out of range); on 0, length, sequence and buffer are not to be used.
  std::uint8_t receive_packet(int& length, int& sequence, PacketBuffer& buffer);

 private:
  SerialPort& port_;
  const LinkParameters& parameters_;
  PacketObserver* observer_;
};

}  // namespace crate
