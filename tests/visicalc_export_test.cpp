/*
 * Feeds hand-built spreadsheet bytes to export_visicalc and compares the text it writes, byte for
 * byte and write for write, with the expected lines. The helpers put the header before the
 * records, wrap formula tokens in a record and append the end byte, so most cases hold just the
 * bytes they are about. The export writes through a FakeFiles, whose list of writes shows how the
 * output was cut into pieces and whose counters show that the handle was closed once. Tables of
 * cases put a new FakeFiles in place before each export, since contents and counters would
 * otherwise carry over.
 */
#include "utility/visicalc_export.h"

#include <gtest/gtest.h>

#include "utility_test_support.h"

namespace crate {
namespace {

using utility_test::Bytes;
using utility_test::operator+;
using utility_test::text_of;

// A reader that is off by one byte takes this value as text, a row or a token, so the expected
// line no longer matches.
constexpr std::uint8_t X = 0xEE;  // a byte that is not read
// Bit 7 set makes the cell a value; bit 0 of the flags byte after it then chooses between a
// formula (1) and a constant (0). With bit 7 clear the byte gives a label's length plus 4.
constexpr std::uint8_t K = 0x80;  // a kind byte of a value cell

// A spreadsheet: the 157-byte header, then the records as given.
Bytes sheet(const Bytes& records) {
  Bytes data(SHEET_HEADER_SIZE, 0x00);
  data.insert(data.end(), records.begin(), records.end());
  return data;
}

// A formula record of cell A1: row, column, kind, flags, nine unread bytes,
// the tokens, the closing 13 and one unread byte.
Bytes formula(const Bytes& tokens) {
  Bytes record{0x01, 0x01, K, 0x01, X, X, X, X, X, X, X, X, X};
  record.insert(record.end(), tokens.begin(), tokens.end());
  record.push_back(FORMULA_END);
  record.push_back(X);
  return record;
}

// The commands and 45 zero bytes fill one whole line of 80 bytes. line_of relies on this when it
// cuts VC_LINE_SIZE bytes off the end.
std::string closing_block() { return std::string(VC_CLOSING_COMMANDS) + std::string(45, '\0'); }

class VisicalcExportTest : public testing::Test {
 protected:
  ~VisicalcExportTest() override { EXPECT_EQ(files.bad_closes, 0) << "a file was closed that was not open"; }
  // Exports data to OUT.VC; gives the file's text.
  std::string run(const Bytes& data, int expected_result = 0) {
    const FileHandle file = files.create("OUT.VC");
    // The export takes over the handle and closes it, on failure too, so the test must not close
    // it again.
    EXPECT_EQ(export_visicalc(files, file, data), expected_result);
    EXPECT_EQ(files.open_handles(), 0);
    // Checked here as well as in the destructor, because a test that replaces files between cases
    // would lose the count of the earlier ones.
    EXPECT_EQ(files.bad_closes, 0) << "a file was closed that was not open";
    return files.text("OUT.VC");
  }
  // The one line of a sheet holding the records, without the closing block.
  std::string line_of(const Bytes& records) {
    // Adds the end byte itself, so records must come without one.
    const std::string text = run(sheet(records) + END);
    EXPECT_GE(text.size(), VC_LINE_SIZE);
    return text.substr(0, text.size() - VC_LINE_SIZE);
  }

  static inline const Bytes END{END_OF_SHEET};
  fakes::FakeFiles files;
};

TEST_F(VisicalcExportTest, WorkedExampleGivesItsLinesAndTheClosingBlock) {
  const Bytes records{
      0x01,         0x01, 0x09, 'T',  'I',  'T',  'L',  'E',  X,                   // A1: label of kind 9
      0x02,         0x01, K,    0x00, X,    '1',  '2',  '.',  '5', 0x0D, X,        // A2: constant 12.5
      0x03,         0x01, K,    0x01, X,    X,    X,    X,    X,   X,    X, X, X,  // A3: formula
      0x20,         0x0B, 0x01, 0x01, 0x02, 0x01, 0x29, 0x0D, X,                   //   @SUM( A1 ... A2 )
      0x04,         0x01, K,    0x01, X,    X,    X,    X,    X,   X,    X, X, X,  // A4: formula
      0x0A,         0x01, 0x01, 0x14, '2',  0x0D, X,                               //   + A1 * 2
      0x0C,         0x1B, 0x05, 'A',  X,                                           // AA12: label of kind 5
      END_OF_SHEET,
  };
  EXPECT_EQ(run(sheet(records)),
            ">A1:\"TITLE\r\n"
            ">A2:12.5\r\n"
            ">A3:@SUM(A1...A2)\r\n"
            ">A4:+A1*2\r\n"
            ">AA12:\"A\r\n" +
                closing_block());
  // One write per line, one for the closing block.
  ASSERT_EQ(files.writes.size(), 6u);
  // The tokens of a formula are gathered into a line before it is written: name, contents and CR
  // LF arrive together.
  EXPECT_EQ(text_of(files.writes[2]), ">A3:@SUM(A1...A2)\r\n");
  EXPECT_EQ(files.writes[5].size(), VC_LINE_SIZE);
}

TEST_F(VisicalcExportTest, EmptySheetGivesOnlyTheClosingBlock) {
  EXPECT_EQ(run(sheet(END)), closing_block());
  ASSERT_EQ(files.writes.size(), 1u);
  EXPECT_EQ(files.writes[0].size(), 80u);
}

// Letters count from 1 to 26 with no zero digit: column 52 is 1 * 26 + 26, "AZ", and 127 is 4 * 26
// + 23, "DW". Column 0 gives '@', the character before 'A'. The name has no closing zero, so the
// returned length marks its end; two letters and three digits fill the five characters.
TEST_F(VisicalcExportTest, CellNames) {
  struct Case {
    std::uint8_t row, column;
    std::string_view name;
  };
  const Case cases[] = {
      {1, 1, "A1"},     {1, 26, "Z1"}, {1, 27, "AA1"}, {1, 52, "AZ1"},   {1, 53, "BA1"},
      {1, 127, "DW1"},  {9, 1, "A9"},  {10, 1, "A10"}, {100, 1, "A100"}, {105, 1, "A105"},
      {254, 1, "A254"}, {0, 2, "B0"},  {7, 0, "@7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    std::array<char, 5> name{};
    EXPECT_EQ(std::string_view(name.data(), cell_name(c.row, c.column, name)), c.name);
  }
  // Bit 7 of a record's column is not part of it.
  EXPECT_EQ(line_of({0x03, 0x82, 0x05, 'Q', X}), ">B3:\"Q\r\n");
}

TEST_F(VisicalcExportTest, LabelsAndConstants) {
  struct Case {
    const char* what;
    Bytes records;
    std::string_view lines;
  };
  // A label's text is found by length, kind minus 4, and not by an end byte: kind 7 takes three
  // bytes, even a CR or a quote. Kinds below 4 must not give a negative length; the second case
  // shows that the next record is still found right after the four bytes.
  const Case cases[] = {
      {"kind 4 has no text", {0x01, 0x01, 0x04, X}, ">A1:\"\r\n"},
      {"kind 2 has no text, the record is 4 bytes",
       {0x01, 0x01, 0x02, X, 0x02, 0x01, 0x05, 'B', X},
       ">A1:\"\r\n>A2:\"B\r\n"},
      {"label bytes pass unchanged", {0x01, 0x01, 0x07, 0x0D, 0xFF, '"', X}, ">A1:\"\r\xFF\"\r\n"},
      {"a blank ends a constant", {0x01, 0x01, K, 0x00, X, '1', '2', ' ', '3', X}, ">A1:12\r\n"},
      {"flag bits other than bit 0 are not read", {0x01, 0x01, 0xFF, 0xFE, X, '7', 0x00, X}, ">A1:7\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files = fakes::FakeFiles();
    EXPECT_EQ(line_of(c.records), c.lines);
  }
}

TEST_F(VisicalcExportTest, FunctionsAndTheirArguments) {
  struct Case {
    Bytes tokens;
    std::string_view contents;
  };
  // A function is a token with bit 5 set, then its code. Most arguments are ordinary tokens, as in
  // 0x08, 1, 1 for A1, but codes 11, 12, 14 and 15 take two bare row and column pairs, 13 takes
  // four, and 10 takes characters up to a comma and then one pair.
  const Case cases[] = {
      {{0x20, 0, 0x08, 1, 1, 0x29}, "(A1)"},
      {{0x20, 1, 0x29}, "@RND()"},
      {{0x20, 2, 0x08, 1, 1, 0x29}, "@SQRT(A1)"},
      {{0x20, 3, 0x10, '2', 0x29}, "@LN(2)"},
      {{0x20, 4, 0x29}, "@EXP()"},
      {{0x20, 5, 0x29}, "@COS()"},
      {{0x20, 6, 0x29}, "@SIN()"},
      {{0x20, 7, 0x29}, "@TAN()"},
      {{0x20, 8, 0x29}, "@ATAN()"},
      {{0x20, 9, 0x29}, "@INT()"},
      {{0x20, 10, '1', '2', ',', 2, 3, 0x29}, "$REF(12,C2)"},
      {{0x20, 11, 1, 1, 5, 1, 0x29}, "@SUM(A1...A5)"},
      {{0x20, 12, 1, 2, 9, 2, 0x29}, "@COUNT(B1...B9)"},
      {{0x20, 13, 1, 1, 2, 2, 3, 3, 4, 4, 0x29}, "$TBL(A1,B2,C3...D4)"},
      {{0x20, 14, 1, 1, 1, 3, 0x29}, "@MIN(A1...C1)"},
      {{0x20, 15, 10, 1, 12, 1, 0x29}, "@MAX(A10...A12)"},
      {{0x20, 0x2B, 1, 1, 2, 1, 0x29}, "@SUM(A1...A2)"},  // only the low 5 bits count
      {{0x22, 16, 0x29}, "+)"},                           // codes 16..31 write nothing
      {{0x63, 31, 0x29}, "--)"},                          // but operator and sign stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.contents));
    files = fakes::FakeFiles();
    EXPECT_EQ(line_of(formula(c.tokens)), ">A1:" + std::string(c.contents) + "\r\n");
  }
}

TEST_F(VisicalcExportTest, OperatorsSignsNumbersAndReferences) {
  struct Case {
    const char* what;
    Bytes tokens;
    std::string_view contents;
  };
  // The low three bits of a token are the operator, bit 6 a minus sign, and bits 5, 4 and 3 choose
  // function, number or reference. So 0x4C is 0x40 + 0x08 + 4: '*', '-', then a reference. 41 has
  // bits 5 and 3 set as well, so it must be recognised before the bits are looked at.
  const Case cases[] = {
      {"operator codes 0 and 1 write nothing", {0x08, 1, 1, 0x09, 2, 1}, "A1A2"},
      // ('/' with a reference would be the token 13, the end of the formula)
      {"operators 2 to 6", {0x0A, 1, 1, 0x0B, 1, 1, 0x0C, 1, 1, 0x15, '2', 0x0E, 1, 1}, "+A1-A1*A1/2^A1"},
      {"operator code 7 writes nothing", {0x0F, 1, 1}, "A1"},
      {"operator, sign, operand", {0x4C, 2, 2}, "*-B2"},
      {"a number ends at its first other byte", {0x12, '2', '.', '5', 0x0C, 1, 1}, "+2.5*A1"},
      {"41 is always a closing parenthesis", {0x20, 0, 0x29, 0x29}, "())"},
      {"bit 5 wins over bits 4 and 3", {0x38, 9, 0x08, 1, 1, 0x29}, "@INT(A1)"},
      {"bit 4 wins over bit 3", {0x18, '5'}, "5"},
      {"a token of no operand", {0x02, 0x40}, "+-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files = fakes::FakeFiles();
    EXPECT_EQ(line_of(formula(c.tokens)), ">A1:" + std::string(c.contents) + "\r\n");
  }
}

TEST_F(VisicalcExportTest, ALineLongerThanTheLineBufferIsWrittenWhole) {
  // 127 is the greatest kind without bit 7, which makes this the longest label a record can hold.
  Bytes label{0x01, 0x01, 127};  // 123 characters of text
  for (int i = 0; i < 123; ++i) label.push_back(static_cast<std::uint8_t>('a' + i % 26));
  label.push_back(X);
  const std::string text = run(sheet(label + Bytes{END_OF_SHEET}));
  std::string expected = ">A1:\"";
  for (int i = 0; i < 123; ++i) expected += static_cast<char>('a' + i % 26);
  EXPECT_EQ(text, expected + "\r\n" + closing_block());
  // 130 bytes of line: one full buffer, then the rest.
  ASSERT_EQ(files.writes.size(), 3u);
  EXPECT_EQ(files.writes[0].size(), 80u);
  EXPECT_EQ(files.writes[1].size(), 50u);
}

// A line that just fills the buffer must not be followed by an empty write: the second write is
// the closing block.
TEST_F(VisicalcExportTest, ALineOfExactly80BytesIsOneWrite) {
  Bytes label{0x01, 0x01, 77};  // 73 characters: 5 + 73 + CR LF = 80
  label.insert(label.end(), 73, 'x');
  label.push_back(X);
  run(sheet(label + Bytes{END_OF_SHEET}));
  ASSERT_EQ(files.writes.size(), 2u);
  EXPECT_EQ(files.writes[0].size(), 80u);
}

TEST_F(VisicalcExportTest, DataEndingBeforeTheEndByteKeepsTheLinesMadeAndCloses) {
  const Bytes a1{0x01, 0x01, 0x05, 'A', X};
  struct Case {
    const char* what;
    Bytes data;
    std::string_view text;
  };
  // A record counts only when it is whole, down to its unread last byte, so the cell begun last
  // leaves no partial line. Running out of data is still a success: the result is 0 and the
  // closing block follows.
  const Case cases[] = {
      {"shorter than the header", Bytes(100, 0x00), ""},
      {"no end byte after whole records", sheet(a1), ">A1:\"A\r\n"},
      {"a label cut short", sheet(a1 + Bytes{0x02, 0x01, 0x09, 'T', 'I'}), ">A1:\"A\r\n"},
      {"a constant without its end", sheet(a1 + Bytes{0x02, 0x01, K, 0x00, X, '1', '2'}), ">A1:\"A\r\n"},
      {"a formula without its 13", sheet(a1 + Bytes{0x02, 0x01, K, 0x01, X, X, X, X, X, X, X, X, X, 0x0A, 1, 1}),
       ">A1:\"A\r\n"},
      {"a range cut short", sheet(a1 + Bytes{0x02, 0x01, K, 0x01, X, X, X, X, X, X, X, X, X, 0x20, 11, 1}),
       ">A1:\"A\r\n"},
      {"a record without its last byte", sheet(a1 + Bytes{0x02, 0x01, 0x05, 'B'}), ">A1:\"A\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files = fakes::FakeFiles();
    EXPECT_EQ(run(c.data), std::string(c.text) + closing_block());
  }
}

TEST_F(VisicalcExportTest, AShortWriteStopsTheExport) {
  const Bytes records{0x01, 0x01, 0x05, 'A', X, 0x02, 0x01, 0x05, 'B', X, END_OF_SHEET};
  // Writes are counted from 0, and the one cut short is recorded too, hence two writes here and
  // three below.
  files.short_write_at = 1;  // the second line
  run(sheet(records), -1);
  EXPECT_EQ(files.writes.size(), 2u);  // no closing block after it
  EXPECT_EQ(files.files.count("OUT.VC"), 0u);

  files = fakes::FakeFiles();
  files.short_write_at = 2;  // the closing block
  run(sheet(records), -1);
  EXPECT_EQ(files.writes.size(), 3u);
}

}  // namespace
}  // namespace crate
