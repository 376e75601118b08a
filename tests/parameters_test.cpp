/*
 * Checks both directions of the Kermit Send-Init exchange: building the parameter text that goes
 * out and applying the text that comes in to a LinkParameters. Numbers travel as the value plus
 * 32, the pad character with bit 6 flipped, and the two prefixes as themselves. Most tests start
 * from a default LinkParameters, since a field that is absent from the data must keep the value it
 * had. Later tests cover the longer form of ten or more characters, which adds a block check
 * choice and capability bits, and last come round trips through make_send_init.
 */
#include "link/parameters.h"

#include "link/packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace crate {
namespace {

// The span borrows the string's bytes. Passing a temporary works in the calls below because it
// lives until the end of the full expression; a span kept in a variable would need a string that
// outlives it.
std::span<const std::uint8_t> view(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ParametersTest, BuildWritesTheServersSeven) {
  std::array<std::uint8_t, 10> buffer{};
  EXPECT_EQ(build_send_init(buffer), SEND_INIT_LENGTH);
  // Compares eight characters, one more than is written, so the zero at the end shows that the
  // builder stopped after seven. The text decodes as '~' 126 - 32 = 94, '!' 1, ' ' 0, '@' ^ 64 = 0
  // and '-' 45 - 32 = 13, then the two prefixes.
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 8), std::string("~! @-#&\0", 8));
}

TEST(ParametersTest, BuildIsBoundedByTheBuffer) {
  std::array<std::uint8_t, 3> small{};
  // The return value is the count actually written, 3 here and not the nominal seven, so a caller
  // can use it as the length of the data.
  EXPECT_EQ(build_send_init(small), 3);
  EXPECT_EQ(small, (std::array<std::uint8_t, 3>{'~', '!', ' '}));
}

TEST(ParametersTest, ApplyTheServersOwnExample) {
  LinkParameters p;
  apply_send_init(p, view("~# @-#&"), 7);
  EXPECT_EQ(p.max_length, 94);
  EXPECT_EQ(p.timeout, 3);
  EXPECT_EQ(p.pad_count, 0);
  EXPECT_EQ(p.pad_char, 0);
  EXPECT_EQ(p.end_of_line, 13);
  EXPECT_EQ(p.control_quote, '#');
  EXPECT_EQ(p.binary_quote, '&');
}

TEST(ParametersTest, ApplyTakesEveryField) {
  LinkParameters p;
  // The character '%' stands here twice with different meanings: second it is a number, 37 - 32 =
  // 5, and last it is the prefix itself. In the same way 'J' gives 74 ^ 64 = 10 while '*' gives 42
  // - 32 = 10.
  apply_send_init(p, view("H%\"J*!%"), 7);
  EXPECT_EQ(p.max_length, 40);   // 'H'
  EXPECT_EQ(p.timeout, 5);       // '%'
  EXPECT_EQ(p.pad_count, 2);     // '"'
  EXPECT_EQ(p.pad_char, 10);     // ctl('J')
  EXPECT_EQ(p.end_of_line, 10);  // '*'
  EXPECT_EQ(p.control_quote, '!');
  EXPECT_EQ(p.binary_quote, '%');
}

TEST(ParametersTest, MissingParametersKeepTheirValues) {
  const std::string full = "H%\"J*!%";
  // Field i is taken once the length exceeds i. With length 3, for example, the first three fields
  // become 40, 5 and 2, and the pad character and those after it stay as they were.
  for (int length = 0; length <= SEND_INIT_LENGTH; ++length) {
    SCOPED_TRACE(length);
    LinkParameters p;
    const LinkParameters before = p;
    apply_send_init(p, view(full), length);
    EXPECT_EQ(p.max_length, length > 0 ? 40 : before.max_length);
    EXPECT_EQ(p.timeout, length > 1 ? 5 : before.timeout);
    EXPECT_EQ(p.pad_count, length > 2 ? 2 : before.pad_count);
    EXPECT_EQ(p.pad_char, length > 3 ? 10 : before.pad_char);
    EXPECT_EQ(p.end_of_line, length > 4 ? 10 : before.end_of_line);
    EXPECT_EQ(p.control_quote, length > 5 ? '!' : before.control_quote);
    EXPECT_EQ(p.binary_quote, length > 6 ? '%' : before.binary_quote);
  }
}

TEST(ParametersTest, LengthIsBoundedByTheData) {
  LinkParameters p;
  apply_send_init(p, view("H"), 7);  // says 7, holds 1
  EXPECT_EQ(p.max_length, 40);
  EXPECT_EQ(p.timeout, 1);
  // A negative length counts as no data: the 40 from the call before stays, where reading the '~'
  // would have made it 94.
  apply_send_init(p, view("~"), -3);
  EXPECT_EQ(p.max_length, 40);
}

TEST(ParametersTest, MoreThanSevenCharactersTakesTheFirstSeven) {
  LinkParameters p;
  apply_send_init(p, view("~# @-#&1___"), 11);  // a larger Kermit's Send-Init
  EXPECT_EQ(p.max_length, 94);
  EXPECT_EQ(p.binary_quote, '&');
}

TEST(ParametersTest, MaxLengthIsCappedAndTimeoutRaised) {
  struct Case {
    std::uint8_t maxl;
    std::uint8_t time;
    int max_length;
    int timeout;
  };
  // The length has only an upper limit: 0x7F gives 95 and is cut to 94, but a blank stays 0. The
  // timeout has a lower limit of 1, which lifts both the blank (0) and 0x1F, which lies below the
  // blank; '_' passes as 95 - 32 = 63.
  for (const Case& c : {Case{'~', '!', 94, 1}, Case{0x7F, ' ', 94, 1}, Case{0xFF, 0x1F, 94, 1}, Case{'(', '_', 8, 63},
                        Case{' ', '"', 0, 2}}) {
    SCOPED_TRACE(c.maxl);
    LinkParameters p;
    const std::array<std::uint8_t, 2> data{c.maxl, c.time};
    apply_send_init(p, data, 2);
    EXPECT_EQ(p.max_length, c.max_length);
    EXPECT_EQ(p.timeout, c.timeout);
  }
}

// The prefixes agreed from the other side's QCTL and QBIN. A QBIN of 'Y'
// agrees to the server's '&'; the ones that mean "no eighth-bit quoting"
// leave NO_BINARY_QUOTE (0).
TEST(ParametersTest, PrefixesAreAgreedAsKermitDoes) {
  struct Case {
    const char* name;
    std::uint8_t qctl;
    std::uint8_t qbin;
    std::uint8_t control_quote;
    std::uint8_t binary_quote;
  };
  // A usable prefix lies in '!' to '>' or '`' to '~'. An unusable QCTL gives '#', and an unusable
  // QBIN gives no eighth-bit prefix. The two are compared after QBIN has been resolved: with QCTL
  // '&', a QBIN of 'Y' first becomes '&', then collides with the control prefix and is dropped.
  const Case cases[] = {
      {"the Model 100's", '#', '&', '#', '&'},
      {"agreement to the server's prefix", '#', 'Y', '#', '&'},
      {"no eighth-bit quoting", '#', 'N', '#', NO_BINARY_QUOTE},
      {"a blank", '#', ' ', '#', NO_BINARY_QUOTE},
      {"a prefix of its own", '#', '%', '#', '%'},
      {"the lowest prefix character", '#', '!', '#', '!'},
      {"the highest of the first range", '#', '>', '#', '>'},
      {"just above it", '#', '?', '#', NO_BINARY_QUOTE},
      {"a letter", '#', 'A', '#', NO_BINARY_QUOTE},
      {"the second range", '#', '`', '#', '`'},
      {"its end", '#', '~', '#', '~'},
      {"DEL", '#', 127, '#', NO_BINARY_QUOTE},
      {"a control character", '#', 10, '#', NO_BINARY_QUOTE},
      {"an eight-bit byte", '#', 0xA6, '#', NO_BINARY_QUOTE},
      {"the control prefix itself", '#', '#', '#', NO_BINARY_QUOTE},
      {"QCTL of its own", '!', '&', '!', '&'},
      {"QCTL blank", ' ', '&', '#', '&'},
      {"QCTL a letter", 'Q', 'Y', '#', '&'},
      {"QCTL DEL", 127, '&', '#', '&'},
      {"QCTL of the server's binary prefix, agreed", '&', 'Y', '&', NO_BINARY_QUOTE},
      {"QCTL equal to QBIN", '%', '%', '%', NO_BINARY_QUOTE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkParameters p;
    const std::array<std::uint8_t, 7> data{'~', '!', ' ', '@', '-', c.qctl, c.qbin};
    apply_send_init(p, data, 7);
    EXPECT_EQ(p.control_quote, c.control_quote);
    EXPECT_EQ(p.binary_quote, c.binary_quote);
  }
}

// Every QCTL and QBIN value: the prefixes that result are always usable
// (printable, never equal), or no eighth-bit prefix at all.
TEST(ParametersTest, EveryPrefixValueGivesUsablePrefixes) {
  // Runs through all 65,536 pairs. The checks are ASSERTs so that a broken rule stops at its first
  // bad pair, which the message prints as numbers, and does not report thousands.
  for (int qctl = 0; qctl < 256; ++qctl) {
    for (int qbin = 0; qbin < 256; ++qbin) {
      LinkParameters p;
      const std::array<std::uint8_t, 7> data{
          '~', '!', ' ', '@', '-', static_cast<std::uint8_t>(qctl), static_cast<std::uint8_t>(qbin)};
      apply_send_init(p, data, 7);
      ASSERT_TRUE(prefix_character(p.control_quote)) << qctl << " " << qbin;
      ASSERT_TRUE(p.binary_quote == NO_BINARY_QUOTE || prefix_character(p.binary_quote)) << qctl << " " << qbin;
      ASSERT_NE(p.binary_quote, p.control_quote) << qctl << " " << qbin;
    }
  }
}

TEST(ParametersTest, RequestedBlockCheck) {
  struct Case {
    const char* name;
    std::string data;
    int check;
  };
  const std::string ckermit = "~& @-#Y3~^>J)0___F\"U1@";  // C-Kermit 10.0's, block check 3
  // The check is the eighth character, at index 7, but it counts only if the data has at least
  // ten. So "~& @-#Y2~ " with ten gives 2, while "~# @-#&3~" with nine gives 1 in spite of its
  // '3'. Values other than '2' and '3' fall back to 1.
  const Case cases[] = {
      {"C-Kermit asking for 3", ckermit, 3},
      {"asking for 2", "~& @-#Y2~ ", 2},
      {"asking for 1", "~& @-#Y1~ ", 1},
      {"CHKT 'B' (C-Kermit's blank-free 2)", "~& @-#YB~ ", 1},
      {"CHKT '4'", "~& @-#Y4~ ", 1},
      {"CHKT '0'", "~& @-#Y0~ ", 1},
      {"CHKT blank", "~& @-#Y ~ ", 1},
      {"CHKT with the eighth bit", "~& @-#Y\xB3~ ", 1},
      {"the Model 100's seven", "~# @-#&", 1},
      {"eight fields asking for 3", "~# @-#&3", 1},
      {"nine fields asking for 3", "~# @-#&3~", 1},
      {"fewer than eight", "~# @", 1},
      {"empty", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(requested_block_check(view(c.data), static_cast<int>(c.data.size())), c.check);
    EXPECT_EQ(full_send_init(static_cast<int>(c.data.size())), c.data.size() >= 10);
  }
  // A length that says more than the data holds reads nothing past it.
  EXPECT_EQ(requested_block_check(view("~# @-#&"), 12), 1);
}

TEST(ParametersTest, FullSendInitHasTheCheckNoRepeatsAndTheCapabilitiesGiven) {
  std::array<std::uint8_t, 12> buffer{};
  // The eighth character is the check as a digit, and the two blanks after it mean no repeat
  // prefix and a capability value of 0. A check of 7 is outside the range and is written as '1'.
  for (const auto& [check, text] : {std::pair{3, "~! @-#&3  "}, std::pair{2, "~! @-#&2  "}, std::pair{1, "~! @-#&1  "},
                                    std::pair{7, "~! @-#&1  "}}) {
    SCOPED_TRACE(check);
    // The filler must differ from anything the builder writes, so that buffer[10] still holding
    // 0xEE shows that nothing went past the tenth character.
    buffer.fill(0xEE);
    EXPECT_EQ(build_full_send_init(buffer, SERVER_SEND_INIT, check, NO_CAPABILITIES), FULL_SEND_INIT_LENGTH);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 10), text);
    EXPECT_EQ(buffer[10], 0xEE);
  }
  std::array<std::uint8_t, 8> small{};
  EXPECT_EQ(build_full_send_init(small, SERVER_SEND_INIT, 3, NO_CAPABILITIES), 8);
  EXPECT_EQ(std::string(small.begin(), small.end()), "~! @-#&3");
  // The server's own announces attribute packets to a full peer only.
  EXPECT_EQ(build_server_send_init(buffer, true, 3), FULL_SEND_INIT_LENGTH);
  // The last character carries the capabilities: '(' is 40 - 32 = 8, the bit for attribute
  // packets. The blank before it still means no repeat prefix.
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 10), "~! @-#&3 (");
  EXPECT_EQ(build_server_send_init(buffer, false, 3), SEND_INIT_LENGTH);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 7), "~! @-#&");
}

TEST(ParametersTest, AttributesAreAnnouncedByTheirCapabilityBit) {
  struct Case {
    const char* data;
    bool announced;
  };
  // CAPAS is the tenth character, and bit 8 of its value decides. '^' is 94 - 32 = 62 and '*' is
  // 10 (8 + 2), which both contain it; '"' is 2 and a blank is 0, which do not.
  const Case cases[] = {
      {"~& @-#Y3~^>J)0___", true},                          // C-Kermit: every capability
      {"~' @-#Y3~*!J*", true},                              // G-Kermit: long packets and attributes
      {"~! @-#&3  ", false},       {"~! @-#&3 \"", false},  // long packets alone
      {"~! @-#&3~(", true},        {"~! @-#&3~", false},    // no CAPAS
      {"~! @-#&", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const std::string data = c.data;
    EXPECT_EQ(announces_attributes(view(data), static_cast<int>(data.size())), c.announced);
  }
  EXPECT_FALSE(announces_attributes(view("~! @-#&3~("), 9));  // a length short of CAPAS
}

TEST(ParametersTest, OwnParametersRoundTrip) {
  LinkParameters own;
  own.max_length = 80;
  own.timeout = 4;
  own.pad_count = 1;
  // DEL shows why the pad character is sent with bit 6 flipped: 0x7F ^ 0x40 is '?', which is
  // printable, where adding 32 would leave the seven-bit range.
  own.pad_char = 0x7F;
  own.end_of_line = 10;
  own.control_quote = '!';
  own.binary_quote = '%';
  const SendInit init = make_send_init(own);
  std::array<std::uint8_t, 94> buffer{};
  EXPECT_EQ(build_send_init(buffer, init), 7);
  LinkParameters taken;
  apply_send_init(taken, buffer, 7);
  EXPECT_EQ(taken.max_length, 80);
  EXPECT_EQ(taken.timeout, 4);
  EXPECT_EQ(taken.pad_count, 1);
  EXPECT_EQ(taken.pad_char, 0x7F);
  EXPECT_EQ(taken.end_of_line, 10);
  EXPECT_EQ(taken.control_quote, '!');
  EXPECT_EQ(taken.binary_quote, '%');
}

TEST(ParametersTest, ServerSendInitIsMadeFromItsParameters) {
  LinkParameters server;
  // Only the length is set, so the other fields compare the defaults of LinkParameters with
  // SERVER_SEND_INIT. Changing one of those defaults without the constant, or the reverse, fails
  // here.
  server.max_length = 94;
  EXPECT_EQ(make_send_init(server), SERVER_SEND_INIT);
}

}  // namespace
}  // namespace crate
