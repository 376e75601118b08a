// receive_packet over a line that brings the fuzz input: the first byte
// chooses the byte wait (0 to 3 cycles), the rest is the line. Packets are
// read until the line is used up; every packet taken must be one whose check
// is right and whose data fits the buffer with its NUL.
#pragma once

#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "link/packet.h"
#include "link/parameters.h"

namespace crate::fuzz {

class CountingObserver final : public PacketObserver {
 public:
  void packet_read() override { ++count; }
  long count = 0;
};

inline void run_receive_packet(std::span<const std::uint8_t> input) {
  InputReader in(input);
  LinkParameters parameters;
  parameters.timeout = static_cast<std::int16_t>(in.byte() % 4);
  FuzzPort port(in.rest());
  CountingObserver observer;
  PacketLink link(port, parameters, &observer);
  PacketBuffer buffer{};
  long taken = 0;
  while (port.unread() > 0) {
    const std::size_t before = port.unread();
    int length = -1;
    int sequence = -1;
    buffer.fill(0xAA);
    const std::uint8_t type = link.receive_packet(length, sequence, buffer);
    if (type != 0) {
      ++taken;
      FUZZ_CHECK(type != SOH && type < 128);
      FUZZ_CHECK(length >= 0 && length <= MAX_SEND_DATA);
      FUZZ_CHECK(buffer[static_cast<std::size_t>(length)] == 0);
      FUZZ_CHECK(sequence >= unchar(2) && sequence <= unchar(127));
      std::uint8_t sum = static_cast<std::uint8_t>(tochar(length + 3) + tochar(sequence) + type);
      for (int i = 0; i < length; ++i) {
        const std::uint8_t byte = buffer[static_cast<std::size_t>(i)];
        FUZZ_CHECK(byte != 0 && byte != SOH && byte < 128);
        sum = static_cast<std::uint8_t>(sum + byte);
      }
      // The packet's check (a printable character), then its end-of-line
      // character, a control character, unless the line ran dry.
      const int last = port.last_byte();
      const int check = last < 32 ? port.byte_before_last() : last;
      FUZZ_CHECK(unchar(check) == packet_check(sum));
    }
    if (port.unread() == before) break;  // a wait of 0 cycles reads nothing
  }
  FUZZ_CHECK(port.flushes >= 1 || input.size() <= 1);
  FUZZ_CHECK(observer.count >= taken);
  FUZZ_CHECK(port.writes == 0);
}

}  // namespace crate::fuzz
