#include "link/packet.h"

#include <algorithm>
#include <cstddef>

namespace crate {

namespace {

constexpr int FIRST_PRINTABLE = 32;

constexpr std::size_t FRAME_SIZE = MAX_PAD_COUNT + SEND_BUFFER_SIZE;

}  // namespace

void PacketLink::send_packet(std::uint8_t type, int sequence, std::span<const std::uint8_t> data) {
  // Padding and packet go out in one write: the line sees the same bytes as
  // if each were written by itself, at a fraction of the cost.
  std::array<std::uint8_t, FRAME_SIZE> frame;
  const int pads = std::clamp<int>(parameters_.pad_count, 0, MAX_PAD_COUNT);
  const int length = std::min<int>(static_cast<int>(data.size()), MAX_SEND_DATA);
  std::size_t n = 0;
  for (int i = 0; i < pads; ++i) frame[n++] = parameters_.pad_char;
  frame[n++] = SOH;
  const std::size_t first_checked = n;
  frame[n++] = tochar(length + 3);
  frame[n++] = tochar(sequence);
  frame[n++] = type;
  for (int i = 0; i < length; ++i) frame[n++] = data[static_cast<std::size_t>(i)];
  std::uint8_t sum = 0;
  for (std::size_t i = first_checked; i < n; ++i) sum = static_cast<std::uint8_t>(sum + frame[i]);
  frame[n++] = tochar(packet_check(sum));
  frame[n++] = parameters_.end_of_line;
  port_.write(std::span<const std::uint8_t>(frame.data(), n));
}

// One byte of a packet: a 0 (time-out, key, NUL) fails the read, an SOH
// starts a new packet.
PacketLink::Read PacketLink::read_field(int& byte) {
  byte = port_.read_byte_with_timeout(parameters_.timeout);
  if (byte == 0) return Read::failed;
  if (byte == SOH) return Read::restart;
  return Read::ok;
}

// Everything after an SOH up to and including CHECK.
PacketLink::Read PacketLink::read_body(int& length, int& sequence, int& type, PacketBuffer& buffer,
                                       bool& check_ok) {
  int len = 0;
  if (Read r = read_field(len); r != Read::ok) return r;
  // Only LEN characters whose data fits the buffer with its NUL are taken;
  // anything else is a broken packet.
  if (len < MIN_LEN_CHAR || len > MAX_LEN_CHAR) return Read::failed;
  length = unchar(len) - 3;
  std::uint8_t sum = static_cast<std::uint8_t>(len);
  int seq = 0;
  if (Read r = read_field(seq); r != Read::ok) return r;
  sequence = unchar(seq);
  sum = static_cast<std::uint8_t>(sum + seq);
  if (Read r = read_field(type); r != Read::ok) return r;
  sum = static_cast<std::uint8_t>(sum + type);
  for (int i = 0; i < length; ++i) {
    int byte = 0;
    if (Read r = read_field(byte); r != Read::ok) return r;
    buffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(byte);
    sum = static_cast<std::uint8_t>(sum + byte);
  }
  buffer[static_cast<std::size_t>(length)] = 0;
  int check = 0;
  if (Read r = read_field(check); r != Read::ok) return r;
  // The screen is touched only now, after the packet's last byte is in.
  if (observer_ != nullptr) observer_->packet_read();
  check_ok = unchar(check) == packet_check(sum);
  return Read::ok;
}

std::uint8_t PacketLink::receive_packet(int& length, int& sequence, PacketBuffer& buffer) {
  port_.flush_input();
  for (;;) {
    const int byte = port_.read_byte_with_timeout(parameters_.timeout);
    if (byte == 0) {
      careful_ = true;
      return 0;
    }
    if (byte == SOH) break;
  }
  for (;;) {
    int type = 0;
    bool check_ok = false;
    const Read r = read_body(length, sequence, type, buffer, check_ok);
    if (r == Read::restart) continue;
    if (r == Read::failed || !check_ok) {
      careful_ = true;
      return 0;
    }
    // The end-of-line character, a control character, follows the check. A
    // printable one there means the packet was read out of step (a byte
    // doubled or lost on the line) and its check matched by chance. Left
    // unread, it is dropped by the next flush or hunt.
    if (careful_ && port_.read_byte_with_timeout(parameters_.timeout) >= FIRST_PRINTABLE) return 0;
    return static_cast<std::uint8_t>(type);
  }
}

}  // namespace crate
