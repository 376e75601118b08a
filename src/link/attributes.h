// The attribute packet ('A') of a full Kermit: what the sender tells of a
// file between its header and its data. Each attribute is a tag character,
// tochar of its value's length and the value. Two are used here, both ways:
// the type ('"': "A..." text, anything else binary) and the exact length in
// bytes ('1', decimal); the length in kilobytes ('!') counts when no exact
// length came. Every other tag is taken and ignored.
//
// An attribute packet's data travels as it is, without the prefixes of
// data packets (its characters are printable). The answer to one is an
// acknowledgement whose data is empty (or 'Y') when the file is taken, or
// 'N' and the tag of the attribute that refused it. Pure logic, bounded by
// its spans; nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace crate {

inline constexpr std::uint8_t ATTRIBUTE_TYPE = '"';
inline constexpr std::uint8_t ATTRIBUTE_KILOBYTES = '!';
inline constexpr std::uint8_t ATTRIBUTE_EXACT_LENGTH = '1';
inline constexpr std::uint8_t ATTRIBUTES_REFUSED = 'N';
// Longer numbers than this are no length a Model 100 file could have.
inline constexpr int MAX_LENGTH_DIGITS = 9;

struct FileAttributes {
  bool well_formed = true;  // every length fits the packet, every number is digits
  bool has_type = false;
  bool text = false;               // the type attribute says text
  std::int64_t exact_length = -1;  // -1: none came
  std::int64_t kilobytes = -1;     // -1: none came
};

// Takes a decoded attribute packet apart. A value whose length runs past the
// end of the data, or a length that is no number of at most
// MAX_LENGTH_DIGITS digits, makes it not well formed.
FileAttributes parse_attributes(std::span<const std::uint8_t> data);

// The tag of the attribute that shows a file larger than `limit` bytes:
// ATTRIBUTE_EXACT_LENGTH, or without one ATTRIBUTE_KILOBYTES when even the
// smallest size it may stand for is larger; 0 when neither does.
std::uint8_t oversize_attribute(const FileAttributes& attributes, std::size_t limit);

// The attributes of a file the server sends: its type
// (text "AMJ", lines ending in CR LF; binary "B8") and its exact length and
// kilobytes. Gives the length written, 0 when `out` is too short.
int build_attributes(bool text, std::uint16_t length, std::span<std::uint8_t> out);

// True when the answer to an attribute packet refuses the file.
bool attributes_refused(std::span<const std::uint8_t> answer);

}  // namespace crate
