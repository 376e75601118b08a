#include "link/packet.h"

#include <algorithm>
#include <cstddef>

#include "platform/ascii.h"

namespace crate {

namespace {

constexpr std::size_t FRAME_SIZE = MAX_PAD_COUNT + SEND_BUFFER_SIZE;

constexpr std::uint16_t CRC_POLYNOMIAL = 0x8408;  // x^16 + x^12 + x^5 + 1, bits reversed

constexpr std::array<std::uint16_t, 256> make_crc_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < table.size(); ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1U) != 0 ? (crc >> 1) ^ CRC_POLYNOMIAL : crc >> 1;
    table[i] = static_cast<std::uint16_t>(crc);
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> CRC_TABLE = make_crc_table();

}  // namespace

std::uint16_t kermit_crc_update(std::uint16_t crc, std::uint8_t byte) {
  return static_cast<std::uint16_t>((crc >> 8) ^ CRC_TABLE[(crc ^ byte) & 0xFF]);
}

std::uint16_t kermit_crc(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (const std::uint8_t b : bytes) crc = kermit_crc_update(crc, b);
  return crc;
}

void BlockCheck::add(std::uint8_t byte) {
  sum_ += byte;
  if (with_crc_) crc_ = kermit_crc_update(crc_, byte);
}

int BlockCheck::characters(int length, std::span<std::uint8_t, MAX_CHECK_LENGTH> out) const {
  switch (length) {
    case BLOCK_CHECK_2:
      out[0] = tochar((sum_ >> 6) & 0x3F);
      out[1] = tochar(sum_ & 0x3F);
      return BLOCK_CHECK_2;
    case BLOCK_CHECK_3:
      out[0] = tochar((crc_ >> 12) & 0x0F);
      out[1] = tochar((crc_ >> 6) & 0x3F);
      out[2] = tochar(crc_ & 0x3F);
      return BLOCK_CHECK_3;
    default: out[0] = tochar(packet_check(static_cast<std::uint8_t>(sum_))); return BLOCK_CHECK_1;
  }
}

void PacketLink::send_packet(std::uint8_t type, int sequence, std::span<const std::uint8_t> data) {
  // Padding and packet go out in one write: the line sees the same bytes as
  // if each were written by itself, at a fraction of the cost.
  std::array<std::uint8_t, FRAME_SIZE> frame;
  const int pads = std::clamp<int>(parameters_.pad_count, 0, MAX_PAD_COUNT);
  const int checked = check_length(block_check_, type);
  const int length = std::min<int>(static_cast<int>(data.size()), max_send_data(checked));
  std::size_t n = 0;
  for (int i = 0; i < pads; ++i) frame[n++] = parameters_.pad_char;
  frame[n++] = SOH;
  const std::size_t first_checked = n;
  frame[n++] = tochar(length + 2 + checked);
  frame[n++] = tochar(sequence);
  frame[n++] = type;
  for (int i = 0; i < length; ++i) frame[n++] = data[static_cast<std::size_t>(i)];
  BlockCheck check(checked);
  for (std::size_t i = first_checked; i < n; ++i) check.add(frame[i]);
  std::array<std::uint8_t, MAX_CHECK_LENGTH> characters{};
  for (int i = 0; i < check.characters(checked, characters); ++i) frame[n++] = characters[static_cast<std::size_t>(i)];
  frame[n++] = parameters_.end_of_line;
  port_.write(std::span<const std::uint8_t>(frame.data(), n));
  if (tap_ != nullptr) tap_->packet_sent(type, sequence, data.first(static_cast<std::size_t>(length)));
}

// One byte of a packet: a 0 (time-out, key, NUL) fails the read, an SOH
// starts a new packet, and an end of line fails it at once: the packet is
// over and bytes of it were lost, so that waiting for the rest would only
// cost a time-out.
PacketLink::Read PacketLink::read_field(int& byte) {
  byte = port_.read_byte_with_timeout(parameters_.timeout);
  if (byte == 0 || byte == RECEIVED_END_OF_LINE) return Read::FAILED;
  if (byte == SOH) return Read::RESTART;
  return Read::OK;
}

// Everything after an SOH up to and including CHECK.
PacketLink::Read PacketLink::read_body(int& length, int& sequence, int& type, PacketBuffer& buffer, bool& check_ok) {
  int len = 0;
  if (Read r = read_field(len); r != Read::OK) return r;
  // Only LEN characters whose data fits the buffer with its NUL are taken;
  // anything else is a broken packet.
  const bool long_check = block_check_ != BLOCK_CHECK_1 || late_check_ > BLOCK_CHECK_1;
  const int max_len = long_check ? MAX_LONG_CHECK_LEN_CHAR : MAX_LEN_CHAR;
  if (len < MIN_LEN_CHAR || len > max_len) return Read::FAILED;
  int seq = 0;
  if (Read r = read_field(seq); r != Read::OK) return r;
  sequence = unchar(seq);
  if (Read r = read_field(type); r != Read::OK) return r;
  const bool request = type == 'S' || type == 'I' || type == 'G' || type == 'R';
  const int checked = late_check_ != 0 && !request ? late_check_ : check_length(block_check_, type);
  checked_ = checked;
  BlockCheck check(checked);
  check.add(static_cast<std::uint8_t>(len));
  check.add(static_cast<std::uint8_t>(seq));
  check.add(static_cast<std::uint8_t>(type));
  // Too short for its own check, or (a LEN of DEL on a Send-Init) more data
  // than any sender puts in one packet: length keeps a usable value.
  const int data_length = unchar(len) - 2 - checked;
  if (data_length < 0 || data_length > MAX_SEND_DATA) return Read::FAILED;
  length = data_length;
  for (int i = 0; i < length;) {
    // The data bytes that have arrived already are taken together, up to
    // one that ends the packet early (an SOH, a NUL, an end of line), which
    // is read below.
    const std::span<const std::uint8_t> arrived = port_.waiting();
    const std::size_t want = std::min(arrived.size(), static_cast<std::size_t>(length - i));
    std::size_t taken = 0;
    for (; taken < want && arrived[taken] != 0 && arrived[taken] != SOH && arrived[taken] != RECEIVED_END_OF_LINE;
         ++taken) {
      buffer[static_cast<std::size_t>(i) + taken] = arrived[taken];
      check.add(arrived[taken]);
    }
    if (taken > 0) {
      port_.take(taken);
      i += static_cast<int>(taken);
      continue;
    }
    int byte = 0;
    if (Read r = read_field(byte); r != Read::OK) return r;
    buffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(byte);
    check.add(static_cast<std::uint8_t>(byte));
    ++i;
  }
  buffer[static_cast<std::size_t>(length)] = 0;
  const Read r = read_check(check, checked, check_ok);
  if (r == Read::OK && tap_ != nullptr) {
    tap_->packet_received(static_cast<std::uint8_t>(type), sequence,
                          std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(length)), check_ok);
  }
  return r;
}

// The check characters after the data, compared with the running check.
PacketLink::Read PacketLink::read_check(const BlockCheck& check, int length, bool& check_ok) {
  std::array<std::uint8_t, MAX_CHECK_LENGTH> expected{};
  check.characters(length, expected);
  check_ok = true;
  for (int i = 0; i < length; ++i) {
    int byte = 0;
    if (Read r = read_field(byte); r != Read::OK) return r;
    if (byte != expected[static_cast<std::size_t>(i)]) check_ok = false;
  }
  // The screen is touched only now, after the packet's last byte is in.
  if (observer_ != nullptr) observer_->packet_read();
  return Read::OK;
}

std::uint8_t PacketLink::receive_packet(int& length, int& sequence, PacketBuffer& buffer) {
  port_.flush_input();
  // Control characters before a packet (the end of line of the one before)
  // are no sign of a damaged packet; anything printable is.
  bool printable_seen = false;
  for (;;) {
    const int byte = port_.read_byte_with_timeout(parameters_.timeout);
    if (byte == 0) {
      careful_ = true;
      outcome_ = printable_seen ? Outcome::DAMAGED : Outcome::SILENCE;
      return 0;
    }
    if (byte == SOH) break;
    // The end of a packet whose SOH was lost, with nothing behind it: no
    // packet is coming, and waiting for one would only cost a time-out.
    if (byte == RECEIVED_END_OF_LINE && printable_seen && port_.waiting().empty()) {
      careful_ = true;
      outcome_ = Outcome::DAMAGED;
      return 0;
    }
    printable_seen = printable_seen || byte >= FIRST_PRINTABLE;
  }
  outcome_ = Outcome::DAMAGED;
  for (;;) {
    int type = 0;
    bool check_ok = false;
    const Read r = read_body(length, sequence, type, buffer, check_ok);
    if (r == Read::RESTART) continue;
    if (r == Read::FAILED || !check_ok) {
      careful_ = true;
      return 0;
    }
    // The end-of-line character, a control character, follows the check. A
    // printable one there means the packet was read out of step (a byte
    // doubled or lost on the line) and its check matched by chance. Left
    // unread, it is dropped by the next flush or hunt. The 16-bit CRC is
    // not matched by chance: under it the character is not waited for,
    // which would cost a whole time-out each time the line loses it.
    if (careful_ && checked_ < BLOCK_CHECK_3 && port_.read_byte_with_timeout(parameters_.timeout) >= FIRST_PRINTABLE) {
      return 0;
    }
    outcome_ = Outcome::PACKET;
    return static_cast<std::uint8_t>(type);
  }
}

}  // namespace crate
