// parse_file_header and decode_data on a received data field. The first
// byte chooses the prefixes (the server's, or two taken from the input), the
// second the room decoded into, the third a FileBuffer's size and the fourth
// its start position; the rest is the data field. On top, the field's bytes
// taken as file bytes must come back whole from encode_chunk and decode_data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "link/encoding.h"
#include "platform/file_buffer.h"

namespace crate::fuzz {

inline void check_header(std::span<const std::uint8_t> data) {
  const FileHeader header = parse_file_header(data);
  FUZZ_CHECK(header.file_type == static_cast<char>(data.empty() ? 0 : data[0]));
  FUZZ_CHECK(header.size == get_size_field(data.subspan(std::min<std::size_t>(1, data.size()))));
  FUZZ_CHECK(header.file_name[NAME_SIZE] == '\0');
  // The name: the bytes from offset 5 up to a NUL, at most nine, then blanks.
  bool ended = false;
  for (std::size_t k = 0; k < NAME_SIZE; ++k) {
    const std::size_t i = HEADER_NAME_OFFSET + k;
    ended = ended || i >= data.size() || data[i] == 0;
    FUZZ_CHECK(header.file_name[k] == (ended ? ' ' : static_cast<char>(data[i])));
  }
}

inline void check_decode(std::span<const std::uint8_t> data, std::size_t room, std::uint8_t control_quote,
                         std::uint8_t binary_quote) {
  // Exactly `room` bytes, so that ASan sees any write past them.
  std::vector<std::uint8_t> out(room);
  const int n = decode_data(data, out, control_quote, binary_quote);
  FUZZ_CHECK(n >= 0 && static_cast<std::size_t>(n) <= room);
  FUZZ_CHECK(static_cast<std::size_t>(n) <= data.size());
}

inline void check_file_buffer(std::span<const std::uint8_t> data, std::uint16_t size, std::uint16_t position) {
  FileBuffer buffer(size);
  buffer.position = position;
  for (int packet = 0; packet < 3; ++packet) {
    const std::uint16_t before = buffer.position;
    decode_data(buffer, data);
    FUZZ_CHECK(buffer.position <= buffer.size());
    FUZZ_CHECK(before > buffer.size() || buffer.position >= before);
  }
}

// File bytes through the sender's encoding and back, with the server's prefixes.
inline void check_round_trip(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    PacketBuffer packet{};
    const Encoded e = encode_chunk(bytes, std::span(packet).first(MAX_SEND_DATA), MAX_PACKET_LENGTH,
                                   SERVER_CONTROL_QUOTE, SERVER_BINARY_QUOTE);
    FUZZ_CHECK(e.consumed > 0 && static_cast<std::size_t>(e.consumed) <= bytes.size());
    FUZZ_CHECK(e.length >= e.consumed && e.length <= MAX_SEND_DATA);
    for (int i = 0; i < e.length; ++i) {
      const std::uint8_t c = packet[static_cast<std::size_t>(i)];
      FUZZ_CHECK(c >= 32 && c <= 127);  // nothing a 7-bit line could take as control
    }
    std::vector<std::uint8_t> back(static_cast<std::size_t>(e.length) + 1);
    const int n = decode_data(std::span(packet).first(static_cast<std::size_t>(e.length)), back);
    FUZZ_CHECK(n == e.consumed);
    FUZZ_CHECK(std::equal(back.begin(), back.begin() + n, bytes.begin()));
    bytes = bytes.subspan(static_cast<std::size_t>(e.consumed));
  }
}

inline void run_file_header(std::span<const std::uint8_t> input) {
  InputReader in(input);
  const std::uint8_t choice = in.byte();
  std::uint8_t control_quote = SERVER_CONTROL_QUOTE;
  std::uint8_t binary_quote = SERVER_BINARY_QUOTE;
  if (choice & 1) {
    control_quote = in.byte();
    binary_quote = in.byte();
  }
  const std::size_t room = in.byte();
  const auto size = static_cast<std::uint16_t>(in.byte() * 3);
  const auto position = static_cast<std::uint16_t>(in.byte() * 3);
  const auto data = in.rest();
  check_header(data);
  check_decode(data, room, control_quote, binary_quote);
  check_file_buffer(data, size, position);
  check_round_trip(data);
}

}  // namespace crate::fuzz
