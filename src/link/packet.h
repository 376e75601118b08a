// Kermit packets on the serial line: framing, the single-character block
// check, and the hunt for the next good packet.
//
// The end-of-line character after a packet's check: outside a transfer (a
// request and its one answer) it is read before the packet is handed out,
// and a printable character in its place refuses the packet (it was read out
// of step, a byte doubled or lost on the line, and its check matched by
// chance). Within a transfer that has seen no damage the packet is handed out
// right after its check, so that the answer goes out while the end-of-line
// character is still on the line, as the Model 100 does; from the first
// damage (a time-out, a bad check, a packet the caller refused) to the end of
// that transfer the end-of-line character is read first again.
//
// The data field is sent and received exactly as given; quoting happens before,
// in link/encoding. Every packet read up to its check advances the activity
// letter on the screen, through the PacketObserver. Nothing here allocates:
// a packet is assembled in a fixed array and leaves in one port write.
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
// The most data characters one packet carries, so that LEN stays within
// '#'..'~' (tochar of 3..94) and the receiver's 94-byte buffer holds the data
// with its NUL.
inline constexpr int MAX_SEND_DATA = MAX_PACKET_LENGTH - 3;  // 91
// The most pad characters sent ahead of a packet: tochar of 95 is the highest
// NPAD a 7-bit line can carry.
inline constexpr int MAX_PAD_COUNT = 95;
// The lowest and highest LEN characters taken: data lengths 0 to 91.
inline constexpr std::uint8_t MIN_LEN_CHAR = '#';
inline constexpr std::uint8_t MAX_LEN_CHAR = '~';

// A received or outgoing data field; a received one is followed by a NUL.
using PacketBuffer = std::array<std::uint8_t, PACKET_DATA_SIZE>;

constexpr std::uint8_t tochar(int x) { return static_cast<std::uint8_t>((x & 0xFF) + 32); }
constexpr int unchar(int x) { return (x & 0xFF) - 32; }
constexpr std::uint8_t ctl(int x) { return static_cast<std::uint8_t>((x & 0xFF) ^ 64); }

// Kermit block check type 1 over a running 8-bit sum: a number 0 to 63.
constexpr int packet_check(std::uint8_t sum) { return (sum + ((sum & 0xC0) >> 6)) & 0x3F; }

// The sequence number before n, counting modulo 64.
constexpr int previous_sequence(int n) { return n == 0 ? 63 : n - 1; }
constexpr int next_sequence(int n) { return (n + 1) % 64; }

// Told of every packet read up to its check, good or bad.
class PacketObserver {
 public:
  virtual ~PacketObserver() = default;
  virtual void packet_read() = 0;
};

// Sends and reads packets over one port with the link's current parameters
// (padding, end-of-line character, time-out), which it reads at every call,
// so a Send-Init exchange takes effect at once. The observer may be null.
class PacketLink {
 public:
  PacketLink(SerialPort& port, const LinkParameters& parameters, PacketObserver* observer)
      : port_(port), parameters_(parameters), observer_(observer) {}

  // Sends the padding, then one packet from SOH to the end-of-line character,
  // all in one port write. At most MAX_SEND_DATA data characters are sent
  // (more is a caller's error: the data is cut there); at most MAX_PAD_COUNT
  // pad characters.
  void send_packet(std::uint8_t type, int sequence, std::span<const std::uint8_t> data);

  // Reads one packet into buffer (data, then a NUL). Gives its type letter when
  // its check is right, else 0 (time-out, bad check, a key at the PC, a LEN
  // out of range); on 0, length, sequence and buffer are not to be used.
  // Drops pending input first (SerialPort::flush_input); waits for each byte
  // up to `timeout` cycles.
  [[nodiscard]] std::uint8_t receive_packet(int& length, int& sequence, PacketBuffer& buffer);

  // Drops pending input, as receive_packet does first.
  void flush_input() { port_.flush_input(); }

  // A transfer starts: packets are handed out right after their check until
  // damage is seen. end_transfer: the end-of-line character is read first
  // again. note_damage: the caller refused a packet whose check passed (or
  // saw its peer repeat one); the rest of the transfer reads carefully.
  void begin_transfer() { careful_ = false; }
  void end_transfer() { careful_ = true; }
  void note_damage() { careful_ = true; }
  // True while the end-of-line character is read before a packet is handed out.
  bool careful() const { return careful_; }

 private:
  enum class Read { ok, restart, failed };
  Read read_field(int& byte);
  Read read_body(int& length, int& sequence, int& type, PacketBuffer& buffer, bool& check_ok);

  SerialPort& port_;
  const LinkParameters& parameters_;
  PacketObserver* observer_;
  bool careful_ = true;
};

// One transfer on a link, for the length of a scope: begin_transfer, and
// end_transfer on every way out.
class TransferScope {
 public:
  explicit TransferScope(PacketLink& link) : link_(link) { link_.begin_transfer(); }
  ~TransferScope() { link_.end_transfer(); }
  TransferScope(const TransferScope&) = delete;
  TransferScope& operator=(const TransferScope&) = delete;

 private:
  PacketLink& link_;
};

}  // namespace crate
