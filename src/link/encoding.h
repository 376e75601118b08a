// The data field of Kermit packets: control and eighth-bit quoting of file
// bytes, the 14-character file header, the 4-character size field, and the
// moving of a name out of a request into a stored name.
//
// Every encoder is bounded by its output's size and every decoder by its
// input's length and its output's size: whatever the line brings, nothing is
// read or written outside the spans given. Nothing here allocates.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "link/packet.h"
#include "link/parameters.h"
#include "platform/current_request.h"
#include "platform/file_buffer.h"

namespace crate {

inline constexpr int DATA_MARGIN = 8;  // a data packet is filled up to max_length - 8
inline constexpr int FILE_HEADER_LENGTH = 14;
inline constexpr int SIZE_FIELD_LENGTH = 4;
inline constexpr int HEADER_SIZE_OFFSET = 1;
inline constexpr int HEADER_NAME_OFFSET = 5;
inline constexpr int MAX_ENCODED_BYTE = 3;  // '&', '#', character

// The prefixes that the server announces, and so the ones in the data it receives.
inline constexpr std::uint8_t SERVER_CONTROL_QUOTE = SERVER_SEND_INIT[QCTL_FIELD];  // '#'
inline constexpr std::uint8_t SERVER_BINARY_QUOTE = SERVER_SEND_INIT[QBIN_FIELD];   // '&'

struct Encoded {
  int length = 0;    // data characters written
  int consumed = 0;  // file bytes taken
};

// Encodes bytes from the start of `bytes` into `out` with the prefixes
// control_quote and binary_quote: a byte 0..31 as control_quote, ctl(b); a
// byte equal to either prefix as control_quote, b; a byte above 127 as
// binary_quote, then its low seven bits by the same rules. Whole bytes only:
// the fill stops once max_length - DATA_MARGIN characters are in, or before a
// byte whose characters would not fit in `out`, or before a byte above 127
// when binary_quote is NO_BINARY_QUOTE (the caller refuses such a file first).
Encoded encode_chunk(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out, int max_length,
                     std::uint8_t control_quote, std::uint8_t binary_quote);

// The sender's fill of one data packet: encodes the FileBuffer from `position`
// with the parameters taken from the other side, sets `next_position` just
// past the bytes taken and gives the data length, 0 when the file is used up.
// `position` is not moved. With max_length, packets are filled for that
// length rather than the other side's (never longer).
int encode_data(FileBuffer& buffer, const LinkParameters& parameters, PacketBuffer& out);
int encode_data(FileBuffer& buffer, const LinkParameters& parameters, int max_length, PacketBuffer& out);

// The fewest data characters a sender fills a packet with after damage.
inline constexpr int MIN_DATA_FILL = 10;
// The clean packets in a row after which the fill grows again.
inline constexpr int CLEAN_PACKETS_TO_GROW = 8;

// How full a sender makes its data packets on a noisy line: as full as the
// other side takes on a clean one; after a packet that had to be sent again,
// half as full (down to MIN_DATA_FILL characters), since on a line that damages
// bytes a shorter packet gets through whole more often; after
// CLEAN_PACKETS_TO_GROW packets in a row that went through at the first send,
// twice as full again, up to the length agreed in the Send-Init.
class DataFill {
 public:
  // The packet length to fill the next data packet for, for a side that
  // takes packets of `agreed`.
  int max_length(int agreed) const;
  // A data packet was acknowledged after `sends` sends (1: at once).
  void acknowledged(int sends, int agreed);
  // Half as full from now on (a packet the other side asked for again,
  // which it had not taken, may go again shorter).
  void shorten(int agreed);
  // The fill now: 0 while packets go as full as agreed.
  int fill() const { return fill_; }
  void reset() { *this = DataFill{}; }

 private:
  int fill_ = 0;            // the data characters a packet is filled to; 0: as agreed
  int clean_ = 0;           // packets in a row sent once since the fill last changed
  bool shortened_ = false;  // the packet now being sent went shorter when asked for again
};

// Decodes `data` into `out` and gives the bytes written: '&' x gives 128 OR
// the byte that x and what follows give; '#' '#' and '#' '&' give the prefix
// itself, '#' x gives ctl(x); any other x gives x (with the prefixes given,
// '#' and '&' being the server's; with NO_BINARY_QUOTE no character is an
// eighth-bit prefix). A prefix that is the last character takes
// a NUL as its character, as the NUL after a received data field. Bytes that
// do not fit in `out` are dropped.
int decode_data(std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                std::uint8_t control_quote = SERVER_CONTROL_QUOTE, std::uint8_t binary_quote = SERVER_BINARY_QUOTE);

// The single-character block check lets some damaged packets through.
// well_formed_data refuses data that no Kermit encoder makes without repeat
// counts, so that such a packet is taken for a bad one and sent again: a raw
// control character (0..31), a prefix as the last character, an eighth-bit
// prefix right after another one, or a control prefix followed by anything
// but a prefix or ctl of a control character or of DEL. With bare_controls
// a raw control character is taken: a full Kermit may leave some unprefixed
// (C-Kermit's "cautious" prefixing does).
bool well_formed_data(std::span<const std::uint8_t> data, std::uint8_t control_quote = SERVER_CONTROL_QUOTE,
                      std::uint8_t binary_quote = SERVER_BINARY_QUOTE, bool bare_controls = false);
// True when the size field of a file header holds digit characters only
// (' ' to '/').
bool size_field_well_formed(std::span<const std::uint8_t> header);

// A field that a full Kermit prefixes as it does data (a file header, the
// text of an acknowledgement, an attribute packet): `field` encoded into
// `out` with the prefixes agreed in `parameters`. Gives the data length; a
// field longer than one packet holds is cut at a whole byte.
int encode_field(std::span<const std::uint8_t> field, std::span<std::uint8_t> out, const LinkParameters& parameters);
// The other way: the first `length` characters of `data`, prefixed with the
// server's control prefix and `binary_quote`, decoded in place and followed
// by a NUL. Gives the decoded length.
int decode_field(PacketBuffer& data, int length, std::uint8_t binary_quote = SERVER_BINARY_QUOTE);

// The receiver's decode of one data packet with the server's control prefix
// and `binary_quote` (the server's '&', or NO_BINARY_QUOTE when the other side
// does no eighth-bit quoting): appends at the FileBuffer's `position` and
// advances it. Bytes past the end of the FileBuffer are dropped.
void decode_data(FileBuffer& buffer, std::span<const std::uint8_t> data,
                 std::uint8_t binary_quote = SERVER_BINARY_QUOTE);

// The eighth-bit prefix of the data the server receives under `parameters`:
// its own '&', or NO_BINARY_QUOTE when the other side does no eighth-bit quoting.
constexpr std::uint8_t received_binary_quote(const LinkParameters& parameters) {
  return parameters.binary_quote == NO_BINARY_QUOTE ? NO_BINARY_QUOTE : SERVER_BINARY_QUOTE;
}

// True when a byte of `bytes` is above 127.
bool has_eighth_bit(std::span<const std::uint8_t> bytes);

// Writes the size field (four hexadecimal digits, most significant first,
// each as tochar of the digit) into buffer at offset. Writes nothing when the
// field does not fit there.
void put_size_field(std::span<std::uint8_t> buffer, int offset, std::uint16_t size);

// Reads a size field: digit by digit, count = count * 16 + unchar(c) in 16
// bits, a character above '/' not refused. Characters missing from `field`
// (fewer than four) count as digits 0.
std::uint16_t get_size_field(std::span<const std::uint8_t> field);

// A file header taken apart.
struct FileHeader {
  char file_type = '\0';
  std::uint16_t size = 0;
  StoreName file_name = BLANK_NAME;
};

// Writes the 14-character file header into out: the type letter, the size
// field, the name's first nine characters blank-padded. Gives
// FILE_HEADER_LENGTH, or 0 (nothing written) when out is shorter.
int build_file_header(char file_type, std::uint16_t size, std::string_view name, std::span<std::uint8_t> out);
// The sender's header for the request: file_type, the FileBuffer's count and
// file_name.
int build_file_header(const CurrentRequest& request, const FileBuffer& buffer, PacketBuffer& out);

// True for a file header of the Model 100's form: a type letter D, B or C,
// a size field of digits and a name not starting with a blank, 14
// characters in all (or fewer, the name's padding left out). A full
// Kermit's header of any other form is a plain file name.
bool model100_header(std::span<const std::uint8_t> header);

// Takes a received header apart: the type letter at 0, the size field at 1 to
// 4 and the name from 5 up to the first NUL or the end of `data`, cut to nine
// characters. A header shorter than 14 characters gives what it holds.
FileHeader parse_file_header(std::span<const std::uint8_t> data);

// `name` becomes nine blanks and a NUL.
void blank_file_name(StoreName& name);

// blank_file_name, then copies data from `offset` up to the first NUL or the
// end of data into name, as they are; a longer name is cut to nine characters.
void take_name(StoreName& name, std::span<const std::uint8_t> data, int offset);

}  // namespace crate
