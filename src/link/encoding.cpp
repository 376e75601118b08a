#include "link/encoding.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/ascii.h"

namespace crate {

namespace {

constexpr std::uint8_t EIGHTH_BIT = 0x80;

// The character of `data` at i; past the end, the NUL that follows a
// received data field.
std::uint8_t at(std::span<const std::uint8_t> data, std::size_t i) { return i < data.size() ? data[i] : 0; }

// True when c is the eighth-bit prefix in use (none: never).
bool is_binary_quote(std::uint8_t c, std::uint8_t binary_quote) {
  return (binary_quote != NO_BINARY_QUOTE) & (c == binary_quote);
}

}  // namespace

Encoded encode_chunk(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out, int max_length,
                     std::uint8_t control_quote, std::uint8_t binary_quote) {
  Encoded result;
  std::size_t i = 0;
  const int stop_at = max_length - DATA_MARGIN;
  for (const std::uint8_t byte : bytes) {
    const bool high = byte > 127;
    // Without an eighth-bit prefix such a byte cannot be sent at all.
    if (high && binary_quote == NO_BINARY_QUOTE) break;
    const auto b = static_cast<std::uint8_t>(byte & 0x7F);
    const bool control = b < FIRST_PRINTABLE;
    const bool quoted = control | (b == control_quote) | (b == binary_quote);
    const std::size_t needed = (high ? 1U : 0U) + (quoted ? 2U : 1U);
    if (i + needed > out.size()) break;
    // Each prefix is written in any case and kept only when the byte needs
    // it: with random bytes, which prefixes a byte takes cannot be foreseen,
    // and a choice made by arithmetic costs less than a branch that guesses
    // wrong. Every place written lies within the `needed` checked above.
    out[i] = binary_quote;
    i += high ? 1U : 0U;
    out[i] = control_quote;
    i += quoted ? 1U : 0U;
    out[i++] = control ? ctl(b) : b;
    ++result.consumed;
    if (static_cast<int>(i) >= stop_at) break;
  }
  result.length = static_cast<int>(i);
  return result;
}

int encode_data(FileBuffer& buffer, const LinkParameters& parameters, PacketBuffer& out) {
  return encode_data(buffer, parameters, parameters.max_length, out);
}

int encode_data(FileBuffer& buffer, const LinkParameters& parameters, int max_length, PacketBuffer& out) {
  max_length = std::min<int>(max_length, parameters.max_length);
  const std::size_t end = std::min<std::size_t>(buffer.count, buffer.data.size());
  const std::size_t start = std::min<std::size_t>(buffer.position, end);
  const std::span<const std::uint8_t> rest(buffer.data.data() + start, end - start);
  const Encoded e = encode_chunk(rest, out, max_length, parameters.control_quote, parameters.binary_quote);
  buffer.next_position = static_cast<std::uint16_t>(start + static_cast<std::size_t>(e.consumed));
  return e.length;
}

int DataFill::max_length(int agreed) const { return fill_ == 0 ? agreed : std::min(agreed, fill_ + DATA_MARGIN); }

void DataFill::shorten(int agreed) {
  const int most = agreed - DATA_MARGIN;
  if (most <= MIN_DATA_FILL) return;  // a side that takes short packets only gets them
  fill_ = std::max(MIN_DATA_FILL, (fill_ == 0 ? most : fill_) / 2);
  clean_ = 0;
  shortened_ = true;
}

void DataFill::acknowledged(int sends, int agreed) {
  const int most = agreed - DATA_MARGIN;
  const bool shortened = shortened_;
  shortened_ = false;
  if (most <= MIN_DATA_FILL) return;
  if (sends > 1) {
    // A packet that went shorter when it was asked for again has halved the fill already.
    if (!shortened) shorten(agreed);
    shortened_ = false;
    return;
  }
  if (fill_ == 0 || ++clean_ < CLEAN_PACKETS_TO_GROW) return;
  fill_ = fill_ * 2 >= most ? 0 : fill_ * 2;
  clean_ = 0;
}

int decode_data(std::span<const std::uint8_t> data, std::span<std::uint8_t> out, std::uint8_t control_quote,
                std::uint8_t binary_quote) {
  std::size_t n = 0;
  // Which prefixes come is chosen by arithmetic rather than by branches,
  // which random data makes guess wrong (see encode_chunk).
  for (std::size_t i = 0; i < data.size(); ++i) {
    const bool binary = is_binary_quote(data[i], binary_quote);
    i += binary ? 1U : 0U;
    const std::uint8_t x = at(data, i);
    const bool quoted = x == control_quote;
    i += quoted ? 1U : 0U;
    const std::uint8_t y = at(data, i);
    const bool prefix = is_binary_quote(y, binary_quote) | (y == control_quote);
    const std::uint8_t character = quoted ? (prefix ? y : ctl(y)) : x;
    if (n < out.size()) out[n++] = static_cast<std::uint8_t>(character | (binary ? EIGHTH_BIT : 0U));
  }
  return static_cast<int>(n);
}

void decode_data(FileBuffer& buffer, std::span<const std::uint8_t> data, std::uint8_t binary_quote) {
  const std::size_t start = std::min<std::size_t>(buffer.position, buffer.data.size());
  const std::span<std::uint8_t> room(buffer.data.data() + start, buffer.data.size() - start);
  const int n = decode_data(data, room, SERVER_CONTROL_QUOTE, binary_quote);
  buffer.position = static_cast<std::uint16_t>(start + static_cast<std::size_t>(n));
}

int encode_field(std::span<const std::uint8_t> field, std::span<std::uint8_t> out, const LinkParameters& parameters) {
  return encode_chunk(field, out, MAX_PACKET_LENGTH, parameters.control_quote, parameters.binary_quote).length;
}

int decode_field(PacketBuffer& data, int length, std::uint8_t binary_quote) {
  PacketBuffer decoded{};
  const auto n = static_cast<std::size_t>(std::clamp(length, 0, PACKET_DATA_SIZE - 1));
  const int count = decode_data(std::span(data.data(), n), std::span(decoded).first(PACKET_DATA_SIZE - 1),
                                SERVER_CONTROL_QUOTE, binary_quote);
  std::copy_n(decoded.begin(), count + 1, data.begin());  // with the NUL after it
  return count;
}

bool has_eighth_bit(std::span<const std::uint8_t> bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return (b & EIGHTH_BIT) != 0; });
}

void put_size_field(std::span<std::uint8_t> buffer, int offset, std::uint16_t size) {
  if (offset < 0 || static_cast<std::size_t>(offset) + SIZE_FIELD_LENGTH > buffer.size()) return;
  for (int k = 0; k < SIZE_FIELD_LENGTH; ++k) {
    const int shift = 4 * (SIZE_FIELD_LENGTH - 1 - k);
    buffer[static_cast<std::size_t>(offset + k)] = tochar((size >> shift) & 15);
  }
}

std::uint16_t get_size_field(std::span<const std::uint8_t> field) {
  std::uint16_t count = 0;
  for (std::size_t k = 0; k < SIZE_FIELD_LENGTH; ++k) {
    const int digit = k < field.size() ? unchar(field[k]) : 0;
    count = static_cast<std::uint16_t>(count * 16 + digit);
  }
  return count;
}

int build_file_header(char file_type, std::uint16_t size, std::string_view name, std::span<std::uint8_t> out) {
  if (out.size() < FILE_HEADER_LENGTH) return 0;
  out[0] = static_cast<std::uint8_t>(file_type);
  put_size_field(out, HEADER_SIZE_OFFSET, size);
  for (std::size_t k = 0; k < NAME_SIZE; ++k) {
    out[HEADER_NAME_OFFSET + k] = static_cast<std::uint8_t>(k < name.size() ? name[k] : ' ');
  }
  return FILE_HEADER_LENGTH;
}

int build_file_header(const CurrentRequest& request, const FileBuffer& buffer, PacketBuffer& out) {
  const std::string_view name(request.file_name.data(), NAME_SIZE);
  return build_file_header(request.file_type, buffer.count, name, out);
}

namespace {

constexpr std::uint8_t DEL = 127;

// The character after a control prefix as encode_chunk writes it.
bool quotable(std::uint8_t c, std::uint8_t control_quote, std::uint8_t binary_quote) {
  // ctl(0)..ctl(31) in one comparison; the others combined without branches.
  const bool control_letter = static_cast<unsigned>(c - ctl(0)) < 32U;
  constexpr std::uint8_t QUOTED_DEL = ctl(DEL);
  return is_binary_quote(c, binary_quote) | (c == control_quote) | (c == QUOTED_DEL) | control_letter;
}

// The check of a data field reads one character at a time: at a character,
// after an eighth-bit prefix, after a control prefix, or broken for good.
enum FieldState : std::uint8_t { AT_CHARACTER, AFTER_BINARY, AFTER_CONTROL, BROKEN, FIELD_STATES };

// What a character may be to the check, one bit each.
constexpr unsigned RAW_CONTROL = 1;     // 0..31 where no raw control character is taken
constexpr unsigned BINARY_PREFIX = 2;   // the eighth-bit prefix
constexpr unsigned CONTROL_PREFIX = 4;  // the control prefix
constexpr unsigned QUOTABLE = 8;        // may follow a control prefix
constexpr unsigned CHARACTER_KINDS = 16;

constexpr FieldState next_state(FieldState state, unsigned kind) {
  if (state == BROKEN) return BROKEN;
  if (state == AFTER_CONTROL) return (kind & QUOTABLE) != 0 ? AT_CHARACTER : BROKEN;
  if ((kind & RAW_CONTROL) != 0) return BROKEN;
  if ((kind & BINARY_PREFIX) != 0) return state == AFTER_BINARY ? BROKEN : AFTER_BINARY;
  if ((kind & CONTROL_PREFIX) != 0) return AFTER_CONTROL;
  return AT_CHARACTER;
}

// next_state for every state and kind, so that the check of a character is
// a look-up rather than branches, which random data makes guess wrong.
constexpr auto NEXT_STATE = [] {
  std::array<std::array<FieldState, CHARACTER_KINDS>, FIELD_STATES> table{};
  for (unsigned state = 0; state < FIELD_STATES; ++state) {
    for (unsigned kind = 0; kind < CHARACTER_KINDS; ++kind) {
      table[state][kind] = next_state(static_cast<FieldState>(state), kind);
    }
  }
  return table;
}();

}  // namespace

bool well_formed_data(std::span<const std::uint8_t> data, std::uint8_t control_quote, std::uint8_t binary_quote,
                      bool bare_controls) {
  FieldState state = AT_CHARACTER;
  for (const std::uint8_t c : data) {
    const unsigned kind = (((c < FIRST_PRINTABLE) & !bare_controls) ? RAW_CONTROL : 0U) |
                          (is_binary_quote(c, binary_quote) ? BINARY_PREFIX : 0U) |
                          (c == control_quote ? CONTROL_PREFIX : 0U) |
                          (quotable(c, control_quote, binary_quote) ? QUOTABLE : 0U);
    state = NEXT_STATE[state][kind];
  }
  // A prefix with no character after it is broken too.
  return state == AT_CHARACTER;
}

bool size_field_well_formed(std::span<const std::uint8_t> header) {
  if (header.size() < HEADER_SIZE_OFFSET + SIZE_FIELD_LENGTH) return false;
  const auto field = header.subspan(HEADER_SIZE_OFFSET, SIZE_FIELD_LENGTH);
  return std::all_of(field.begin(), field.end(), [](std::uint8_t c) { return c >= tochar(0) && c <= tochar(15); });
}

bool model100_header(std::span<const std::uint8_t> header) {
  if (header.size() <= HEADER_NAME_OFFSET || header.size() > FILE_HEADER_LENGTH || !size_field_well_formed(header)) {
    return false;
  }
  const std::uint8_t type = header[0];
  return (type == 'D' || type == 'B' || type == 'C') && header[HEADER_NAME_OFFSET] != ' ';
}

FileHeader parse_file_header(std::span<const std::uint8_t> data) {
  FileHeader header;
  take_name(header.file_name, data, HEADER_NAME_OFFSET);
  header.file_type = static_cast<char>(at(data, 0));
  header.size = get_size_field(data.subspan(std::min<std::size_t>(HEADER_SIZE_OFFSET, data.size())));
  return header;
}

void blank_file_name(StoreName& name) { name = BLANK_NAME; }

void take_name(StoreName& name, std::span<const std::uint8_t> data, int offset) {
  blank_file_name(name);
  if (offset < 0) return;
  for (std::size_t i = static_cast<std::size_t>(offset), k = 0; i < data.size() && k < NAME_SIZE; ++i, ++k) {
    if (data[i] == 0) break;
    name[k] = static_cast<char>(data[i]);
  }
}

}  // namespace crate
