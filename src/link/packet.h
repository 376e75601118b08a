// Kermit packets on the serial line: framing, the block check (the
// single-character check the Model 100 speaks, or Kermit's two-character sum
// or three-character CRC once both sides have agreed on one), and the hunt
// for the next good packet.
//
// The end-of-line character after a packet's check: outside a transfer (a
// request and its one answer) it is read before the packet is handed out,
// and a printable character in its place refuses the packet (it was read out
// of step, a byte doubled or lost on the line, and its check matched by
// chance). Within a transfer that has seen no damage the packet is handed out
// right after its check, so that the answer goes out while the end-of-line
// character is still on the line, as the Model 100 does; from the first
// damage (a time-out, a bad check, a packet the caller refused) to the end of
// that transfer the end-of-line character is read first again. A packet
// under the 16-bit CRC, which no out-of-step read matches, is never held
// back for it.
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
// The end of line that the Send-Init of every side here asks for (the
// server's, m100's; the Model 100 ends its packets so too): no packet holds
// it before its end, as every control character in its data is prefixed.
inline constexpr std::uint8_t RECEIVED_END_OF_LINE = 13;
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
// Under block check 2 or 3 a LEN of DEL (95) is taken too: C-Kermit fills a
// packet to the same data length under every check, so with the
// three-character check and a packet length of 94 its LEN is 95. Its data
// is still at most MAX_SEND_DATA characters (more is a broken packet).
inline constexpr std::uint8_t MAX_LONG_CHECK_LEN_CHAR = 127;

// A received or outgoing data field; a received one is followed by a NUL.
using PacketBuffer = std::array<std::uint8_t, PACKET_DATA_SIZE>;

constexpr std::uint8_t tochar(int x) { return static_cast<std::uint8_t>((x & 0xFF) + 32); }
constexpr int unchar(int x) { return (x & 0xFF) - 32; }
constexpr std::uint8_t ctl(int x) { return static_cast<std::uint8_t>((x & 0xFF) ^ 64); }

// Kermit block check type 1 over a running 8-bit sum: a number 0 to 63.
constexpr int packet_check(std::uint8_t sum) { return (sum + ((sum & 0xC0) >> 6)) & 0x3F; }

// The block check types, each as many characters as its number: 1, the
// 6-bit folded sum; 2, the 12-bit sum; 3, Kermit's CRC-16. A transfer starts
// with type 1; Send-Init and Init-Info packets always carry type 1.
inline constexpr int BLOCK_CHECK_1 = 1;
inline constexpr int BLOCK_CHECK_2 = 2;
inline constexpr int BLOCK_CHECK_3 = 3;
inline constexpr int MAX_CHECK_LENGTH = 3;

// The type itself for 2 and 3; 1 for any other value.
constexpr int valid_block_check(int type) {
  return type == BLOCK_CHECK_2 || type == BLOCK_CHECK_3 ? type : BLOCK_CHECK_1;
}
// The check characters of a packet of type letter `packet_type` sent or read
// under the agreed `block_check`: Send-Init and Init-Info always have 1.
constexpr int check_length(int block_check, int packet_type) {
  return packet_type == 'S' || packet_type == 'I' ? BLOCK_CHECK_1 : valid_block_check(block_check);
}
// The most data characters of one packet with `check_length` check characters.
constexpr int max_send_data(int check_length) { return MAX_SEND_DATA + 1 - check_length; }

// Kermit's CRC-16 over bytes, as C-Kermit computes it (CCITT polynomial,
// bits taken low first, starting from 0): "123456789" gives 0x2189.
std::uint16_t kermit_crc(std::span<const std::uint8_t> bytes);
std::uint16_t kermit_crc_update(std::uint16_t crc, std::uint8_t byte);

// The running block check of a packet's LEN, SEQ, TYPE and DATA bytes.
class BlockCheck {
 public:
  // A check that gives every length; or one that gives only `length`
  // characters (the CRC, which costs the most, is kept for 3 alone).
  BlockCheck() = default;
  explicit BlockCheck(int length) : with_crc_(length == BLOCK_CHECK_3) {}
  void add(std::uint8_t byte);
  // Writes the `length` check characters (1 to 3) into out; gives length.
  int characters(int length, std::span<std::uint8_t, MAX_CHECK_LENGTH> out) const;

 private:
  unsigned sum_ = 0;
  std::uint16_t crc_ = 0;
  bool with_crc_ = true;
};

// The sequence number before n, counting modulo 64.
constexpr int previous_sequence(int n) { return n == 0 ? 63 : n - 1; }
constexpr int next_sequence(int n) { return (n + 1) % 64; }

// Told of every packet read up to its check, good or bad.
class PacketObserver {
 public:
  virtual ~PacketObserver() = default;
  virtual void packet_read() = 0;
};

// Told of every packet sent, and of every packet read up to its check with
// whether the check was good: the packet trace. The data is the field as it
// travels (still encoded).
class PacketTap {
 public:
  virtual ~PacketTap() = default;
  virtual void packet_sent(std::uint8_t type, int sequence, std::span<const std::uint8_t> data) = 0;
  virtual void packet_received(std::uint8_t type, int sequence, std::span<const std::uint8_t> data,
                               bool check_good) = 0;
};

// Sends and reads packets over one port with the link's current parameters
// (padding, end-of-line character, time-out), which it reads at every call,
// so a Send-Init exchange takes effect at once, and with its block check
// type, BLOCK_CHECK_1 until set_block_check changes it. The observer may be
// null.
class PacketLink {
 public:
  PacketLink(SerialPort& port, const LinkParameters& parameters, PacketObserver* observer)
      : port_(port), parameters_(parameters), observer_(observer) {}

  // The block check of every packet sent and read from now on (Send-Init
  // and Init-Info packets keep type 1): BLOCK_CHECK_1, _2 or _3; any other
  // value is taken as 1. Kermit's rule is that both sides switch right after
  // the Send-Init exchange that agreed on the type, and go back to 1 when
  // the transfer ends; the caller does both.
  void set_block_check(int type) { block_check_ = valid_block_check(type); }
  int block_check() const { return block_check_; }
  // The packets of a transfer that is over are read with this check rather
  // than the current one (0: no such check): every type but a request's
  // (Send-Init, Init-Info, generic and file requests, which have check 1).
  // A full Kermit whose break went unanswered sends it again with the check
  // of the transfer it ended, and a peer whose transfer the server gave up
  // goes on sending that transfer's packets.
  void set_late_check(int type) { late_check_ = type == 0 ? 0 : valid_block_check(type); }
  int late_check() const { return late_check_; }

  // How the last receive_packet ended: with a packet, with nothing at all on
  // the line (no printable character came), or with a packet that was
  // damaged (a bad check, a time-out or a new SOH part way, a LEN out of
  // range, an end of line that was printable).
  enum class Outcome { PACKET, SILENCE, DAMAGED };
  Outcome last_outcome() const { return outcome_; }

  // Sends the padding, then one packet from SOH to the end-of-line character,
  // all in one port write. At most max_send_data (check length) data
  // characters are sent, MAX_SEND_DATA with block check 1 (more is a
  // caller's error: the data is cut there); at most MAX_PAD_COUNT pad
  // characters.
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
  // again, and the block check is 1 again. note_damage: the caller refused a packet whose check passed (or
  // saw its peer repeat one); the rest of the transfer reads carefully.
  void begin_transfer() { careful_ = false; }
  void end_transfer() {
    careful_ = true;
    block_check_ = BLOCK_CHECK_1;
  }
  void note_damage() { careful_ = true; }
  // True while the end-of-line character is read before a packet is handed out.
  bool careful() const { return careful_; }

  // Shows every packet to tap from now on (nullptr: none).
  void set_tap(PacketTap* tap) { tap_ = tap; }

 private:
  enum class Read { OK, RESTART, FAILED };
  Read read_field(int& byte);
  Read read_body(int& length, int& sequence, int& type, PacketBuffer& buffer, bool& check_ok);
  Read read_check(const BlockCheck& check, int length, bool& check_ok);

  SerialPort& port_;
  const LinkParameters& parameters_;
  PacketObserver* observer_;
  PacketTap* tap_ = nullptr;
  bool careful_ = true;
  int block_check_ = BLOCK_CHECK_1;
  int late_check_ = 0;
  int checked_ = BLOCK_CHECK_1;  // the check characters of the packet being read
  Outcome outcome_ = Outcome::SILENCE;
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
