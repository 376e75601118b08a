/*
 * Checks the byte-to-character coding used on the link, the four-character size field, the file
 * header built on both, and the nine-character store names. Tables pin the exact characters in
 * each direction, and round trips then tie encoder and decoder together over all 256 byte values.
 * Output of the encoder is also fed to the strict checker, which refuses damaged data that the
 * decoder still turns into bytes. Tests with a file buffer follow its position: encoding reads
 * from it and reports where the next packet would start, while decoding appends at it and moves it
 * on.
 */
#include "link/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace crate {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The span points into the string's own characters, so the string must live as long as the span is
// used. A temporary made from a literal lasts to the end of the full expression, which is enough
// for a direct call argument.
std::span<const std::uint8_t> view(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Encodes all of `in` with the server's rules for a Model 100 that took its
// defaults, in chunks of packets, and gives the characters.
Bytes encode_all(const Bytes& in, int max_length = 94, std::uint8_t qctl = '#', std::uint8_t qbin = '&') {
  Bytes out;
  std::span<const std::uint8_t> rest(in);
  while (!rest.empty()) {
    PacketBuffer packet{};
    const Encoded e = encode_chunk(rest, packet, max_length, qctl, qbin);
    EXPECT_GT(e.consumed, 0);
    out.insert(out.end(), packet.begin(), packet.begin() + e.length);
    // Moves on by bytes consumed, not characters produced, since one byte may become up to three
    // characters. The loop ends because each call takes at least one byte.
    rest = rest.subspan(static_cast<std::size_t>(e.consumed));
  }
  return out;
}

Bytes decode_all(const Bytes& in, std::uint8_t qctl = '#', std::uint8_t qbin = '&') {
  // In these tests decoding gives at most one byte for each character, so with four bytes to spare
  // the size of the output is never what stops the decoder.
  Bytes out(in.size() + 4);
  const int n = decode_data(in, out, qctl, qbin);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// ---- encoding ----

// With no eighth-bit prefix agreed, '&' is an ordinary character both ways
// and a byte above 127 is never encoded (the sender refuses such a file).
TEST(EncodingTest, WithoutEighthBitPrefix) {
  PacketBuffer packet{};
  const Bytes plain = bytes("a&b#");
  const Encoded e = encode_chunk(plain, packet, 94, '#', NO_BINARY_QUOTE);
  EXPECT_EQ(Bytes(packet.begin(), packet.begin() + e.length), bytes("a&b##"));
  const Bytes high = {'a', 'b', 0xC1, 'c'};
  // Encoding stops in front of 0xC1, so the two bytes before it are counted and the 'c' behind it
  // is not reached.
  const Encoded stopped = encode_chunk(high, packet, 94, '#', NO_BINARY_QUOTE);
  EXPECT_EQ(stopped.consumed, 2);
  EXPECT_EQ(stopped.length, 2);
  EXPECT_EQ(decode_all(bytes("&A##"), '#', NO_BINARY_QUOTE), bytes("&A#"));
  // The control prefix flips the 64 bit of the character after it: '&' is 0x26 and gives 0x66,
  // which is 'f'. In the next check the absent character counts as 0 and gives 0x40, which is '@'.
  EXPECT_EQ(decode_all(bytes("#&"), '#', NO_BINARY_QUOTE), bytes("f"));   // '&' is no prefix here
  EXPECT_EQ(decode_all(bytes("a#"), '#', NO_BINARY_QUOTE), bytes("a@"));  // a last prefix takes the NUL
  EXPECT_TRUE(well_formed_data(bytes("&&A##"), '#', NO_BINARY_QUOTE));
  EXPECT_FALSE(well_formed_data(bytes("#&"), '#', NO_BINARY_QUOTE));  // no encoder quotes it
  EXPECT_TRUE(has_eighth_bit(high));
  EXPECT_FALSE(has_eighth_bit(plain));
}

TEST(EncodingTest, GoldenVectors) {
  struct Case {
    const char* name;
    Bytes file;
    std::string encoded;
  };
  // A byte above 127 is sent as the binary prefix and then the coding of its low seven bits: 200
  // is 128 + 72, so "&H", and 141 is 128 + 13, so "&#M". A prefix character in the data is quoted
  // by the control prefix and keeps its value. DEL goes out bare, though the decoder also takes
  // "#?" for it.
  const std::vector<Case> cases = {
      {"mixed", {'A', 13, 10, '#', '&', 200, 127}, "A#M#J###&&H\x7F"},
      {"eighth bit on a control character", {0x80 + 13}, "&#M"},
      {"eighth bit on the control prefix", {0x80 + '#'}, "&##"},
      {"eighth bit on the binary prefix", {0x80 + '&'}, "&#&"},
      {"NUL", {0}, "#@"},
      {"0x80", {0x80}, "&#@"},
      {"0xFF", {0xFF}, "&\x7F"},
      {"space and tilde", {' ', '~'}, " ~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_all(c.file), bytes(c.encoded));
  }
}

TEST(EncodingTest, PrefixesComeFromTheCaller) {
  // With '!' and '%' agreed, '#' and '&' pass unchanged, '!' doubles, and 0x81 becomes '%'
  // followed by "!A" for its low part, 1.
  EXPECT_EQ(encode_all({'#', '&', '!', 0x81}, 94, '!', '%'), bytes("#&!!%!A"));
}

TEST(EncodingTest, EveryByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const Bytes one{static_cast<std::uint8_t>(b)};
    const Bytes encoded = encode_all(one);
    // The longest form is binary prefix, control prefix and character.
    EXPECT_LE(encoded.size(), 3u);
    for (const std::uint8_t c : encoded) {  // printable 7-bit characters only
      EXPECT_GE(c, 32);
      EXPECT_LE(c, 127);
    }
    EXPECT_EQ(decode_all(encoded), one);
  }
  Bytes all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  // All 256 bytes need more than one packet, so this run also covers carrying on from one chunk to
  // the next.
  EXPECT_EQ(decode_all(encode_all(all)), all);
  EXPECT_EQ(decode_all(encode_all(all, 94, '!', '%'), '!', '%'), all);
}

TEST(EncodingTest, PacketFillStopsAtMaxLengthLessMargin) {
  FileBuffer buffer(29500);
  LinkParameters parameters;
  parameters.max_length = 94;
  buffer.count = 200;
  std::fill(buffer.data.begin(), buffer.data.begin() + 200, 'A');
  PacketBuffer packet{};
  // The margin is 8, so a packet of plain characters holds 94 - 8 = 86. The 200 bytes go as 86 +
  // 86 + 28, and 0 then tells that the data is used up.
  for (const int expected : {86, 86, 28, 0}) {
    EXPECT_EQ(encode_data(buffer, parameters, packet), expected);
    buffer.position = buffer.next_position;  // as the sender does once acknowledged
  }
  EXPECT_EQ(buffer.position, 200);
}

TEST(EncodingTest, PacketTakesWholeBytesOnly) {
  FileBuffer buffer(100);
  LinkParameters parameters;
  parameters.max_length = 94;
  buffer.count = 100;
  std::fill(buffer.data.begin(), buffer.data.end(), 1);  // control characters: two each
  PacketBuffer packet{};
  EXPECT_EQ(encode_data(buffer, parameters, packet), 86);
  // Each byte 1 is sent as "#A", so 86 characters hold 43 bytes.
  EXPECT_EQ(buffer.next_position, 43);
  EXPECT_EQ(buffer.position, 0);  // moved only by the sender

  parameters.max_length = 40;  // the fill stops once 32 characters are in: at most 34
  // The 31 plain characters are still below the stop at 32, so one more byte is taken. It is 0x8D,
  // which needs three characters, and 31 + 3 = 34. Position is still 0, so the packet starts again
  // from the first byte.
  std::fill(buffer.data.begin(), buffer.data.begin() + 31, 'A');
  buffer.data[31] = 0x80 + 13;
  EXPECT_EQ(encode_data(buffer, parameters, packet), 34);
  EXPECT_EQ(buffer.next_position, 32);
}

TEST(EncodingTest, EncoderNeverWritesPastItsOutput) {
  const Bytes file(50, 0xFF & 0x8D);  // three characters each
  // Two bytes fill 6 of the 8 places. A third would need 9, so it is left whole for the next call
  // instead of being cut after a prefix.
  std::array<std::uint8_t, 8> small{};
  const Encoded e = encode_chunk(file, small, 94, '#', '&');
  EXPECT_EQ(e.length, 6);
  EXPECT_EQ(e.consumed, 2);

  PacketBuffer packet{};
  const Encoded huge = encode_chunk(file, packet, 30000, '#', '&');  // a MAXL never capped
  EXPECT_LE(huge.length, PACKET_DATA_SIZE);
  // 31 bytes make 93 characters and a 32nd would need 96, so here the size of the packet sets the
  // limit, not the length asked for.
  EXPECT_EQ(huge.consumed, 31);
}

TEST(EncodingTest, TinyMaxLengthStillMovesOneByte) {
  PacketBuffer packet{};
  // Less the margin of 8, none of these lengths leaves room for a character. One byte must go all
  // the same, or a loop such as encode_all would never finish.
  for (const int max_length : {0, 1, 8, -5}) {
    SCOPED_TRACE(max_length);
    const Encoded e = encode_chunk(bytes("AB"), packet, max_length, '#', '&');
    EXPECT_EQ(e.consumed, 1);
    EXPECT_EQ(e.length, 1);
  }
}

TEST(EncodingTest, CountBeyondTheBufferIsNotRead) {
  FileBuffer buffer(10);
  buffer.count = 500;
  LinkParameters parameters;
  parameters.max_length = 94;
  PacketBuffer packet{};
  EXPECT_EQ(encode_data(buffer, parameters, packet), 20);  // ten NULs
  // The end of the storage wins over the count, so the next position is 10 and not 500.
  EXPECT_EQ(buffer.next_position, 10);
}

// ---- decoding ----

TEST(DecodingTest, GoldenVectors) {
  struct Case {
    const char* name;
    std::string encoded;
    Bytes file;
  };
  // The last rows end in the middle of a sequence. The decoder fills in a NUL and still applies
  // the prefixes: "&#" gives 0 flipped to 0x40, plus 0x80, so 0xC0. Refusing such data is the work
  // of well_formed_data.
  const std::vector<Case> cases = {
      {"eighth bit and control", "&#M", {141}},
      {"quoted binary prefix", "#&", {'&'}},
      {"quoted control prefix", "##", {'#'}},
      {"quoted question mark", "#?", {127}},
      {"plain", "Hi!", {'H', 'i', '!'}},
      {"control prefix last takes the NUL", "A#", {'A', '@'}},
      {"binary prefix last takes the NUL", "&", {0x80}},
      {"both prefixes last", "&#", {0xC0}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_all(bytes(c.encoded)), c.file);
  }
}

TEST(DecodingTest, NeverWritesPastItsOutput) {
  std::array<std::uint8_t, 2> out{};
  EXPECT_EQ(decode_data(bytes("ABCDE"), out), 2);
  EXPECT_EQ(out[1], 'B');
}

TEST(DecodingTest, IntoTheFileBufferStopsAtItsEnd) {
  FileBuffer buffer(6);
  buffer.position = 0;
  decode_data(buffer, bytes("abc#M"));
  EXPECT_EQ(buffer.position, 4);
  // Only 'w' and 'x' fit in the two places left. The rest is dropped with no error, so a caller
  // sees a full buffer just by its position.
  decode_data(buffer, bytes("wxyz"));
  EXPECT_EQ(buffer.position, 6);
  EXPECT_EQ(buffer.data, (Bytes{'a', 'b', 'c', 13, 'w', 'x'}));
  decode_data(buffer, bytes("more"));
  EXPECT_EQ(buffer.position, 6);
}

// ---- size field and header ----

TEST(SizeFieldTest, GoldenVectors) {
  struct Case {
    std::uint16_t size;
    std::string field;
  };
  // The field is four base-16 digits, highest first, each sent as the digit plus 32. 1234 is
  // 0x04D2, so the digits 0, 4, 13, 2 become blank, '$', '-' and '"'.
  for (const Case& c :
       {Case{1234, " $-\""}, Case{0, "    "}, Case{29500, "'##,"}, Case{65535, "////"}, Case{512, " \"  "}}) {
    SCOPED_TRACE(c.size);
    PacketBuffer out{};
    put_size_field(out, 0, c.size);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), c.field);
    EXPECT_EQ(get_size_field(bytes(c.field)), c.size);
  }
}

// Reading is lenient about both an out-of-range digit and a short field; size_field_well_formed is
// the check that refuses them.
TEST(SizeFieldTest, OddCharactersAreAddedAndMissingOnesAreZero) {
  EXPECT_EQ(get_size_field(bytes("   0")), 16);  // '0' is 16, not refused
  EXPECT_EQ(get_size_field(bytes("  !")), 16);   // digits 0, 0, 1, then a missing 0
  EXPECT_EQ(get_size_field(bytes("")), 0);
}

TEST(SizeFieldTest, PutOutsideTheBufferWritesNothing) {
  std::array<std::uint8_t, 5> out{};
  // From offset 2 the field would need index 5, one past the end. It is written whole or not at
  // all, so the digits that would fit are left out too.
  put_size_field(out, 2, 0xFFFF);
  put_size_field(out, -1, 0xFFFF);
  EXPECT_EQ(out, (std::array<std::uint8_t, 5>{}));
  put_size_field(out, 1, 0xFFFF);
  EXPECT_EQ(out, (std::array<std::uint8_t, 5>{0, '/', '/', '/', '/'}));
}

TEST(FileHeaderTest, BuildForProgBa) {
  PacketBuffer out{};
  ASSERT_EQ(build_file_header('B', 512, "PROG.BA", out), FILE_HEADER_LENGTH);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 14),
            "B"            // type letter
            " \"  "        // size 512: digits 0, 2, 0, 0
            "PROG.BA  ");  // name, blank-padded to nine
}

TEST(FileHeaderTest, BuildFromTheRequest) {
  CurrentRequest request;
  request.file_type = 'X';
  take_name(request.file_name, bytes("DIRY++.DO"), 0);
  FileBuffer buffer(100);
  // The size in the header comes from the buffer's count: 33 is 0x21, giving two blanks, '"' and
  // '!'.
  buffer.count = 33;
  PacketBuffer out{};
  ASSERT_EQ(build_file_header(request, buffer, out), 14);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 14), "X  \"!DIRY++.DO");
}

TEST(FileHeaderTest, BuildCutsLongNamesAndRefusesShortOutput) {
  PacketBuffer out{};
  build_file_header('D', 1, "ABCDEFGHIJKLM", out);
  EXPECT_EQ(std::string(out.begin() + 5, out.begin() + 14), "ABCDEFGHI");
  // A header takes 1 + 4 + 9 = 14 characters. With 13 places the result is 0 and the output stays
  // untouched.
  std::array<std::uint8_t, 13> small{};
  EXPECT_EQ(build_file_header('D', 1, "A", small), 0);
  EXPECT_EQ(small, (std::array<std::uint8_t, 13>{}));
}

TEST(FileHeaderTest, ParseTable) {
  struct Case {
    const char* name;
    std::string header;
    char type;
    std::uint16_t size;
    std::string file_name;  // nine characters
  };
  // Digits missing from a short size count as 0 in their places, so "D !" reads as 0, 1, 0, 0,
  // which is 256 and not 1.
  const std::vector<Case> cases = {
      {"full header", "B \"  PROG.BA  ", 'B', 512, "PROG.BA  "},
      {"name without padding", "D $-\"NOTES.DO", 'D', 1234, "NOTES.DO "},
      {"name longer than nine", "D    ABCDEFGHIJKL", 'D', 0, "ABCDEFGHI"},
      {"largest size", "D////X.DO", 'D', 65535, "X.DO     "},
      {"no name", "C   !", 'C', 1, "         "},
      {"short size", "D !", 'D', 256, "         "},
      {"type only", "D", 'D', 0, "         "},
      {"empty", "", '\0', 0, "         "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileHeader h = parse_file_header(view(c.header));
    EXPECT_EQ(h.file_type, c.type);
    EXPECT_EQ(h.size, c.size);
    EXPECT_EQ(std::string(h.file_name.data(), NAME_SIZE), c.file_name);
    EXPECT_EQ(h.file_name[NAME_SIZE], '\0');
  }
}

TEST(FileHeaderTest, BuildThenParse) {
  PacketBuffer out{};
  build_file_header('C', 29500, "GAME.CO", out);
  const FileHeader h = parse_file_header(std::span(out.data(), 14));
  EXPECT_EQ(h.file_type, 'C');
  EXPECT_EQ(h.size, 29500);
  EXPECT_EQ(std::string(h.file_name.data()), "GAME.CO  ");
}

// ---- names ----

TEST(TakeNameTest, Table) {
  struct Case {
    const char* name;
    std::string data;
    int offset;
    std::string file_name;
  };
  const std::vector<Case> cases = {
      {"generic request", "ENOTES.DO", 1, "NOTES.DO "},
      {"file request", "PROG.BA", 0, "PROG.BA  "},
      {"stops at the NUL", std::string("AB\0CD", 5), 0, "AB       "},
      {"cut to nine", "TLONGNAME.DO", 1, "LONGNAME."},
      {"case kept", "enotes.do", 1, "notes.do "},
      {"offset at the end", "E", 1, "         "},
      {"offset past the end", "E", 7, "         "},
      {"negative offset", "ENOTES", -1, "         "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreName name;
    // Old contents make it show if a place is left unwritten: take_name must set all nine
    // characters and the NUL behind them, even for an offset outside the data.
    name.fill('x');
    take_name(name, view(c.data), c.offset);
    EXPECT_EQ(std::string(name.data(), NAME_SIZE), c.file_name);
    EXPECT_EQ(name[NAME_SIZE], '\0');
  }
}

}  // namespace
namespace {

struct DataCheckCase {
  std::string data;
  bool well_formed;
  // Allowing bare controls lifts just the ban on raw control characters. Broken or needless
  // prefixes are refused either way.
  bool with_bare_controls;  // the same data from a full Kermit
};

TEST(DataCheck, RefusesWhatNoEncoderMakes) {
  const DataCheckCase cases[] = {
      {"", true, true},
      {"plain text~\x7f", true, true},
      {"#M#J###&&H&#M#?", true, true},  // CR, LF, '#', '&', 200, 141, DEL
      {"a\rb", false, true},            // a raw control character
      {"&\x02", false, true},           // a raw one with the eighth bit
      {"ab#", false, false},            // a control prefix with no character
      {"ab&", false, false},            // an eighth-bit prefix with no character
      {"&&A", false, false},            // two eighth-bit prefixes
      {"#a", false, false},             // quotes a character that needs none
      {"#\x01", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.data));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.data.data());
    const std::span<const std::uint8_t> data(bytes, c.data.size());
    EXPECT_EQ(well_formed_data(data), c.well_formed);
    EXPECT_EQ(well_formed_data(data, '#', '&', true), c.with_bare_controls);
  }
}

TEST(DataCheck, EverythingTheEncoderMakesIsWellFormed) {
  std::array<std::uint8_t, 256> all{};
  for (int b = 0; b < 256; ++b) all[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
  std::array<std::uint8_t, 94> out{};
  for (std::size_t at = 0; at < all.size();) {
    const Encoded chunk = encode_chunk(std::span(all).subspan(at), out, 94, '#', '&');
    // Stops the test at once, since a chunk that consumed nothing would keep this loop running
    // forever.
    ASSERT_GT(chunk.consumed, 0);
    // Each chunk is checked by itself, so one that ended between a prefix and its character would
    // fail here, while a round trip over joined chunks would not notice.
    EXPECT_TRUE(well_formed_data(std::span(out.data(), static_cast<std::size_t>(chunk.length))));
    at += static_cast<std::size_t>(chunk.consumed);
  }
}

TEST(FileHeaderTest, TheModel100sFormIsToldFromAPlainName) {
  struct Case {
    const char* header;
    bool model100;
  };
  // A name must follow the size at once: a header that ends after the digits is refused, and so is
  // one whose name starts with a blank. Padding may be missing, but the whole may not pass 14
  // characters. '0' stands for 16 and is no digit.
  const Case cases[] = {
      {"D #*&NOTES.DO ", true}, {"D #*&NOTES.DO", true},   {"B  \" PROG.BA  ", true},   {"C    X", true},
      {"D    ", false},         {"X    DIRY++.DO", false}, {"D 0*&NOTES.DO ", false},   {"D #*& NOTES.DO", false},
      {"notes.txt", false},     {"DOC.TXT", false},        {"D #*&NOTES.DO   ", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(model100_header(view(c.header)), c.model100);
  }
}

TEST(FieldTest, EncodedWithTheAgreedPrefixesAndDecodedInPlace) {
  LinkParameters p;
  PacketBuffer out{};
  const std::string field = "D #*&NOTES.DO ";
  const int n = encode_field(view(field), out, p);
  EXPECT_EQ(std::string(out.begin(), out.begin() + n), "D ##*#&NOTES.DO ");
  p.control_quote = '!';
  p.binary_quote = NO_BINARY_QUOTE;
  EXPECT_EQ(encode_field(view(field), out, p), 14);  // neither '#' nor '&' is a prefix now
  PacketBuffer in{};
  const std::string wire = "D ##*#&NOTES.DO ";
  std::copy(wire.begin(), wire.end(), in.begin());
  // Decoding in place works because the result is never longer than its source. Here 16 characters
  // shrink to 14, and the NUL checked below replaces an 'O' left over from the encoded text.
  const int m = decode_field(in, static_cast<int>(wire.size()));
  EXPECT_EQ(std::string(in.begin(), in.begin() + m), field);
  EXPECT_EQ(in[static_cast<std::size_t>(m)], 0);
  // A length beyond the buffer reads within it.
  EXPECT_LE(decode_field(in, 1000), PACKET_DATA_SIZE - 1);
  EXPECT_EQ(decode_field(in, -5), 0);
}

TEST(DataCheck, SizeFieldDigits) {
  const auto header = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  // Digits run from blank, 0, to '/', 15, and all four must be there after the type letter.
  EXPECT_TRUE(size_field_well_formed(header("D    NOTES.DO")));
  EXPECT_TRUE(size_field_well_formed(header("D////NOTES.DO")));
  EXPECT_FALSE(size_field_well_formed(header("D   0NOTES.DO")));  // '0' is past '/'
  EXPECT_FALSE(size_field_well_formed(header("D  ")));            // cut short
}

}  // namespace
}  // namespace crate
