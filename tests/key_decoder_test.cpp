// The key decoder: terminal byte sequences to PC keystrokes, the lone ESC,
// sequences that come in pieces, and the ones that are dropped.
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace crate {
namespace {

// A decoded key as {character, scan code}, so that lists of keys compare.
using Key = std::pair<int, int>;

// Character 0 marks a key that has no character of its own, so such a key is told apart by its
// scan code alone.
Key ext(std::uint8_t scan_code) { return Key{0, scan_code}; }

// Every test starts with a fresh decoder, but the rows of a table inside one test share it. A row
// that left bytes pending or keys queued would spoil the row after it.
class KeyDecoderTest : public ::testing::Test {
 protected:
  // Goes byte by byte, as a terminal delivers input, and may be called again in the middle of a
  // sequence. The cast turns a char from 0x80 up into 128 to 255, also where char is signed.
  void feed(std::string_view bytes) {
    for (const char c : bytes) decoder_.feed(static_cast<std::uint8_t>(c));
  }
  // Empties the queue as it reads, so a second call returns only keys decoded since the first.
  std::vector<Key> keys() {
    std::vector<Key> all;
    while (const auto key = decoder_.next_key()) all.emplace_back(key->character, key->scan);
    return all;
  }
  KeyDecoder decoder_;
};

// One row: the bytes fed, and the single key that has to come out of them.
struct SequenceCase {
  const char* name;
  std::string_view bytes;
  Key key;
};

// The first number before the tilde picks the key and a modifier after the semicolon changes
// nothing: 3;2 is still Delete. The F key numbers have a gap that the scan codes lack: 15 gives 63
// and 17 gives 64.
TEST_F(KeyDecoderTest, EscapeSequencesGiveExtendedKeys) {
  const SequenceCase cases[] = {
      {"up CSI", "\x1b[A", ext(scan::UP)},
      {"down CSI", "\x1b[B", ext(scan::DOWN)},
      {"right CSI", "\x1b[C", ext(scan::RIGHT)},
      {"left CSI", "\x1b[D", ext(scan::LEFT)},
      {"home CSI", "\x1b[H", ext(scan::HOME)},
      {"end CSI", "\x1b[F", ext(scan::END)},
      {"up SS3", "\x1bOA", ext(scan::UP)},
      {"left SS3", "\x1bOD", ext(scan::LEFT)},
      {"home SS3", "\x1bOH", ext(scan::HOME)},
      {"end SS3", "\x1bOF", ext(scan::END)},
      {"home ~", "\x1b[1~", ext(scan::HOME)},
      {"insert", "\x1b[2~", ext(scan::INSERT)},
      {"delete", "\x1b[3~", ext(scan::DELETE)},
      {"end ~", "\x1b[4~", ext(scan::END)},
      {"page up", "\x1b[5~", ext(scan::PAGE_UP)},
      {"page down", "\x1b[6~", ext(scan::PAGE_DOWN)},
      {"home rxvt", "\x1b[7~", ext(scan::HOME)},
      {"end rxvt", "\x1b[8~", ext(scan::END)},
      {"F1 SS3", "\x1bOP", ext(59)},
      {"F4 SS3", "\x1bOS", ext(62)},
      {"F1 CSI", "\x1b[P", ext(59)},
      {"F1 ~", "\x1b[11~", ext(59)},
      {"F2 ~", "\x1b[12~", ext(60)},
      {"F5 ~", "\x1b[15~", ext(63)},
      {"F6 ~", "\x1b[17~", ext(64)},
      {"F8 ~", "\x1b[19~", ext(66)},
      {"F10 ~", "\x1b[21~", ext(68)},
      {"F1 linux", "\x1b[[A", ext(59)},
      {"F5 linux", "\x1b[[E", ext(63)},
      {"ctrl-up, modifier ignored", "\x1b[1;5A", ext(scan::UP)},
      {"shift-delete", "\x1b[3;2~", ext(scan::DELETE)},
      {"ctrl-F1 SS3", "\x1bO5P", ext(59)},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    feed(c.bytes);
    // The final byte alone must complete the sequence, with no quiet gap needed.
    EXPECT_FALSE(decoder_.sequence_pending());
    // Comparing the whole list also shows that no byte of the sequence came out as a key besides.
    EXPECT_EQ(keys(), std::vector<Key>{c.key});
  }
}

// The scan code belongs to the physical key, so 'a' and 'A' share 30, and ctrl-Z (26) has the 44
// of 'z'. DEL is the one row whose character changes: 0x7f comes out as 8.
TEST_F(KeyDecoderTest, OrdinaryBytesCarryTheirPcScanCodes) {
  const SequenceCase cases[] = {
      {"a", "a", {'a', 30}},
      {"A", "A", {'A', 30}},
      {"q", "q", {'q', 16}},
      {"z", "z", {'z', 44}},
      {"m", "m", {'m', 50}},
      {"1", "1", {'1', 2}},
      {"0", "0", {'0', 11}},
      {"plus", "+", {'+', 13}},
      {"space", " ", {' ', 57}},
      {"enter", "\r", {13, 28}},
      {"tab", "\t", {9, 15}},
      {"backspace", "\b", {8, 14}},
      {"DEL is backspace", "\x7f", {8, 14}},
      {"ctrl-C", "\x03", {3, 46}},
      {"ctrl-Z", "\x1a", {26, 44}},
      {"slash", "/", {'/', 53}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    feed(c.bytes);
    EXPECT_EQ(keys(), std::vector<Key>{c.key});
  }
}

// A character from outside ASCII is one key that the PC lacks, never its
// bytes folded to seven bits ("\xc3\xb4", o with circumflex, was 'C', '4').
// A byte from 128 up that is no part of a whole character is a key of its
// own, with no scan code (crate1 folds it to seven bits: 0xE1 is 'a').
TEST_F(KeyDecoderTest, CharactersFromOutsideAsciiAreOneUnknownKey) {
  const Key unknown{0, 0};
  // A stray byte keeps all eight bits as its character, which sets it apart from the {0, 0} of a
  // whole character.
  const auto byte = [](int value) { return Key{value, 0}; };
  const struct {
    const char* name;
    // Some literals below are split in two because a hex escape takes in every hex digit that
    // follows: "\xb44" would be one escape, not 0xb4 and '4'.
    std::string_view bytes;
    std::vector<Key> keys;
  } cases[] = {
      {"two bytes", "\xc3\xb4", {unknown}},
      {"three bytes", "\xe2\x82\xac", {unknown}},
      {"four bytes", "\xf0\x9f\x98\x80", {unknown}},
      {"the highest code point", "\xf4\x8f\xbf\xbf", {unknown}},
      {"two characters", "\xc3\xb4\xc3\xa9", {unknown, unknown}},
      {"then ASCII",
       "\xc3\xb4"
       "4",
       {unknown, {'4', 5}}},
      {"cut short by ASCII",
       "\xe2\x82"
       "4",
       {byte(0xe2), byte(0x82), {'4', 5}}},
      {"cut short by a new character", "\xe2\xc3\xb4", {byte(0xe2), unknown}},
      {"a stray continuation byte", "\xb4", {byte(0xb4)}},
      {"a byte no character begins with", "\xff", {byte(0xff)}},
      {"a lead byte no character has", "\xc0\xaf", {byte(0xc0), byte(0xaf)}},
      {"an overlong form", "\xe0\x80\xaf", {byte(0xe0), byte(0x80), byte(0xaf)}},
      {"a surrogate", "\xed\xa0\x80", {byte(0xed), byte(0xa0), byte(0x80)}},
      {"above U+10FFFF", "\xf4\x90\x80\x80", {byte(0xf4), byte(0x90), byte(0x80), byte(0x80)}},
      {"Latin-1, one byte",
       "\xf4"
       "a",
       {byte(0xf4), {'a', 30}}},
      {"after ESC, as Alt sends it", "\x1b\xc3\xb4", {{27, 1}, unknown}},
      {"cutting a sequence short", "\x1b[\xc3\xb4", {{27, 1}, {'[', 26}, unknown}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feed(c.bytes);
    // Malformed input is settled by the byte that breaks it, not by the gap: after 0xe2 0x82 the
    // '4' releases both held bytes and then itself.
    EXPECT_FALSE(decoder_.sequence_pending());
    EXPECT_EQ(keys(), c.keys);
  }
  SCOPED_TRACE("the rest of the character never comes");
  // 0xe1 opens a three-byte character, so it is held back until more bytes or the gap decide.
  feed("\xe1");
  EXPECT_TRUE(decoder_.sequence_pending());
  EXPECT_FALSE(decoder_.key_waiting());
  decoder_.quiet_gap_elapsed();
  EXPECT_EQ(keys(), std::vector<Key>{byte(0xe1)});
}

TEST_F(KeyDecoderTest, LoneEscWaitsForTheQuietGap) {
  // ESC may be the start of a sequence, so it gives no key until the gap shows that nothing
  // follows.
  feed("\x1b");
  EXPECT_TRUE(decoder_.sequence_pending());
  EXPECT_FALSE(decoder_.key_waiting());
  decoder_.quiet_gap_elapsed();
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(keys(), (std::vector<Key>{{27, 1}}));
  decoder_.quiet_gap_elapsed();  // nothing pending: nothing happens
  EXPECT_FALSE(decoder_.key_waiting());
}

TEST_F(KeyDecoderTest, SequenceInPiecesIsOneKey) {
  feed("\x1b");
  feed("[");
  // The number is cut between its digits. The held 2 must join the 1 to make 21, which is F10
  // (68); taken alone it would be Insert.
  feed("2");
  EXPECT_FALSE(decoder_.key_waiting());
  feed("1~");
  EXPECT_EQ(keys(), std::vector<Key>{ext(68)});
}

TEST_F(KeyDecoderTest, UnfinishedSequenceIsGivenAsTypedAfterTheGap) {
  // The held bytes are not lost: each comes out in order as an ordinary key with its own scan
  // code.
  feed("\x1b[1");
  decoder_.quiet_gap_elapsed();
  EXPECT_EQ(keys(), (std::vector<Key>{{27, 1}, {'[', 26}, {'1', 2}}));
}

TEST_F(KeyDecoderTest, EscFollowedByOtherKeys) {
  SCOPED_TRACE("two ESCs: the first stands alone");
  // The second ESC releases the first as a key and begins a sequence itself, which the A then
  // completes.
  feed("\x1b\x1b[A");
  EXPECT_EQ(keys(), (std::vector<Key>{{27, 1}, ext(scan::UP)}));
  SCOPED_TRACE("ESC and a letter, as Alt-x comes");
  // No sequence goes on with x, so both keys come at once, without the gap.
  feed("\x1bx");
  EXPECT_EQ(keys(), (std::vector<Key>{{27, 1}, {'x', 45}}));
  SCOPED_TRACE("a control byte cuts a sequence short");
  feed("\x1b[\r");
  EXPECT_EQ(keys(), (std::vector<Key>{{27, 1}, {'[', 26}, {13, 28}}));
}

TEST_F(KeyDecoderTest, SequencesOfKeysThePcLacksAreDropped) {
  // These are complete sequences that match no key. Near misses count too: "Op" differs from F1
  // only in case, and "[E" from the Linux F5 by one bracket.
  for (const std::string_view bytes : {"\x1b[23~", "\x1b[I", "\x1b[99~", "\x1bOp", "\x1b[E"}) {
    // Leaves out the ESC, so that a failure message does not send it raw to the terminal.
    SCOPED_TRACE(std::string(bytes.substr(1)));
    feed(bytes);
    // Dropped means neither given as typed nor held for the gap.
    EXPECT_FALSE(decoder_.key_waiting());
    EXPECT_FALSE(decoder_.sequence_pending());
  }
  // An ordinary key straight afterwards shows that nothing of the dropped sequences lingers.
  feed("a");
  EXPECT_EQ(keys(), (std::vector<Key>{{'a', 30}}));
}

// A number no key has stays out of range however many digits it has: it
// neither overflows nor wraps round to the number of a key (2^32 + 3 would
// read as Del).
TEST_F(KeyDecoderTest, HugeNumbersInSequencesAreNoKey) {
  // 4294967299 is 2^32 + 3, and 2147483650 is 2^31 + 2, just past the largest 32-bit signed int.
  for (const std::string_view bytes :
       {"\x1b[99999999999~", "\x1b[4294967299~", "\x1b[2147483650;5~", "\x1b[99999999999999~"}) {
    SCOPED_TRACE(std::string(bytes.substr(1)));
    feed(bytes);
    EXPECT_FALSE(decoder_.key_waiting());
    EXPECT_FALSE(decoder_.sequence_pending());
  }
  feed("\x1b[000000000003~");  // leading zeros still count as the number
  EXPECT_EQ(keys(), std::vector<Key>{ext(scan::DELETE)});
}

TEST_F(KeyDecoderTest, OverlongSequenceIsDroppedAndDecodingGoesOn) {
  feed("\x1b[");
  // Twice the limit is sure to overrun it, whatever its value.
  feed(std::string(2 * MAX_KEY_SEQUENCE, '1'));
  EXPECT_FALSE(decoder_.key_waiting());
  // The tilde that ends the overlong sequence must vanish with it. Only the Up that follows may
  // appear, unlike an unfinished sequence, whose bytes are given as typed.
  feed("~\x1b[A");
  EXPECT_EQ(keys(), std::vector<Key>{ext(scan::UP)});
}

TEST_F(KeyDecoderTest, FullQueueDropsFurtherKeys) {
  feed(std::string(KEY_QUEUE_SIZE + 5, 'k'));
  EXPECT_EQ(keys().size(), KEY_QUEUE_SIZE);
  // Room is back to the full size only because keys() on the line above emptied the queue.
  EXPECT_EQ(decoder_.room(), KEY_QUEUE_SIZE);
}

}  // namespace
}  // namespace crate
