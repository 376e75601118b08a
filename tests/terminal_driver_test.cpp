/*
 * Checks the terminal driver by loading definition tables, feeding it keystrokes and sending it
 * output codes, then looking at what it left on an in-memory screen. Keys travel from a scripted
 * queue through the driver's key map to a return value. Codes travel the other way, into screen
 * cells, the cursor and the driver's state. The fixture holds one screen, keyboard and file set,
 * which the tests share with the extra drivers some of them build. A load comes first, because it
 * sets the defaults that the later checks start from.
 */
#include "v1/terminal_driver.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fakes/fake_files.h"
#include "v1/pc_keyboard.h"
#include "v1/pc_text_screen.h"
#include "v1/ibmpc_definition.h"

namespace crate {
namespace {

// A keyboard that gives scripted keystrokes.
class ScriptedKeyboard final : public PcKeyboard {
 public:
  // An empty queue gives ESC instead of blocking, so a driver that reads too often gets an answer.
  // The read is counted in that case too, which lets a test prove that the keyboard was not
  // touched.
  PcKey read_key() override {
    ++reads;
    if (keys.empty()) return PcKey{27, 1};
    const PcKey key = keys.front();
    keys.pop_front();
    return key;
  }
  bool key_waiting() override { return !keys.empty(); }
  // Counts the call even when nothing was queued, so callers compare the count before and after.
  void discard_keys() override {
    keys.clear();
    ++discards;
  }

  std::deque<PcKey> keys;
  int reads = 0;
  int discards = 0;
};

class TerminalDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files.read_limit = 100;  // at most 100 bytes a call, to show that short reads are carried on
    // The empty name needs no file and still runs term_init, so each test begins with attribute 7
    // and the built-in key entries in place.
    ASSERT_EQ(driver.term_load(""), 0);
  }

  void at(int row, int column) {
    screen.set_cursor(0, CursorPosition{static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column)});
  }
  CursorPosition cursor() const { return screen.cursor(0); }
  // Fills the screen with a non-blank pattern so that blanking shows.
  void fill_screen() {
    at(0, 0);
    screen.write_char_attribute(0, '#', 0x1E, PC_SCREEN_ROWS * 80);
  }
  // Replaces whatever was queued with this one key. A pending key must not be set, since the
  // driver would return that first.
  int key_for(PcKey key) {
    keyboard.keys = {key};
    return driver.term_read_key();
  }

  PcTextScreen screen;
  ScriptedKeyboard keyboard;
  fakes::FakeFiles files;
  // Must stay below the three objects it is built from: members are constructed in the order they
  // are declared and destroyed in reverse.
  TerminalDriver driver{screen, keyboard, files};
};

// --- loading and defaults ----------------------------------------------------

TEST_F(TerminalDriverTest, LoadNeedsAtLeast512BytesAndReadsNoMore) {
  const struct {
    std::size_t size;
    int result;
  } cases[] = {{0, -1}, {511, -1}, {512, 0}, {600, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<std::uint8_t> file(c.size);
    // The values run from 1 to 251, so no byte is 0 and the pattern does not repeat in step with
    // the 100-byte reads. Byte 511 is 511 % 251 + 1 = 10. A piece stored at the wrong offset would
    // show.
    for (std::size_t i = 0; i < c.size; ++i) file[i] = static_cast<std::uint8_t>(i % 251 + 1);
    files.files["IBMPC.D"] = file;
    // A new driver for each size, so that a failed load is compared with an untouched default
    // table and not with the table of the case before.
    TerminalDriver fresh(screen, keyboard, files);
    EXPECT_EQ(fresh.term_load("IBMPC.D"), c.result);
    if (c.result == 0) {
      // Past the fields term_init sets, the table is the file's first 512 bytes.
      EXPECT_EQ(fresh.definition().bytes[511], file[511]);
      // The key map begins at byte 34 with two bytes an entry, so entry 6 is at byte 46 and holds
      // 47 here. It is the first entry that term_init leaves as the file had it.
      EXPECT_EQ(fresh.definition().key_map(6).key, file[34 + 12]);
    } else {
      EXPECT_EQ(fresh.definition().bytes, TerminalDefinition{}.bytes);
    }
  }
  // One close for each of the four sizes, the two that fail included. The load with an empty name
  // in SetUp adds none.
  EXPECT_EQ(files.closes, 4);
}

TEST_F(TerminalDriverTest, MissingFileFailsAndLeavesTheScreenAlone) {
  at(5, 5);
  driver.term_put_code('Q');
  keyboard.keys = {{'k', 37}};
  EXPECT_EQ(driver.term_load("IBMPC.D"), -1);
  EXPECT_EQ(screen.cell(5, 5).character, 'Q');
  EXPECT_EQ(cursor(), (CursorPosition{5, 6}));
  EXPECT_EQ(keyboard.keys.size(), 1u);  // term_init did not run
}

TEST_F(TerminalDriverTest, InitAppliesThePcDefaults) {
  std::vector<std::uint8_t> file(512, 0);
  // Bytes 1, 30 and 31 get values that term_init must replace: 9 becomes 0, 50 becomes 25 rows and
  // 132 becomes 80 columns.
  file[1] = 9;
  file[30] = 50;
  file[31] = 132;
  file[34 + 2 * 5] = 8;  // entry 5 holds Backspace; term_init puts Left back
  file[34 + 2 * 6] = 27;
  files.files["IBMPC.D"] = file;
  fill_screen();
  // Moves the attribute away from 7 first; otherwise the checks for 7 below would pass even if the
  // load reset nothing.
  driver.term_put_code(TERM_REVERSE);
  keyboard.keys = {{'a', 30}};
  ASSERT_EQ(driver.term_load("IBMPC.D"), 0);

  const TerminalState& state = driver.state();
  EXPECT_EQ(state.last_row, 24);
  EXPECT_EQ(state.last_column, 79);
  EXPECT_EQ(state.attribute, 7);
  EXPECT_EQ(state.normal_attribute, 0x07);
  EXPECT_EQ(state.reverse_attribute, 0x70);
  // The top bit of a text attribute is blink: 0x8F is 0x80 with bright white 0x0F, and 0xF0 is
  // 0x80 with reverse 0x70.
  EXPECT_EQ(state.blink_attribute, 0x8F);
  EXPECT_EQ(state.blink_reverse_attribute, 0xF0);
  EXPECT_EQ(state.teletype_colour, 7);
  EXPECT_EQ(state.pending_key, 0);
  EXPECT_FALSE(state.literal_next);
  const TerminalDefinition& definition = driver.definition();
  EXPECT_EQ(definition.bytes[1], 0);
  EXPECT_EQ(definition.bytes[30], 25);
  EXPECT_EQ(definition.bytes[31], 80);
  for (int entry = 0; entry < KEY_MAP_BUILT_IN; ++entry) {
    EXPECT_EQ(definition.key_map(entry).key, BUILT_IN_KEYS[static_cast<std::size_t>(entry)]);
  }
  EXPECT_EQ(definition.key_map(6).key, 27);
  EXPECT_TRUE(keyboard.keys.empty());  // type-ahead dropped
  EXPECT_EQ(screen.cell(12, 40), (PcCell{' ', 7}));
  EXPECT_EQ(screen.cell(24, 79), (PcCell{' ', 7}));
  EXPECT_EQ(cursor(), (CursorPosition{0, 0}));
}

TEST_F(TerminalDriverTest, FortyColumnModeGivesLastColumn39) {
  PcTextScreen narrow(40);
  TerminalDriver driver40(narrow, keyboard, files);
  ASSERT_EQ(driver40.term_load(""), 0);
  EXPECT_EQ(driver40.state().last_column, 39);
  EXPECT_EQ(driver40.definition().bytes[31], 40);
  narrow.set_cursor(0, CursorPosition{0, 39});
  // The code is consumed although the cursor is already in the last column and stays there.
  EXPECT_EQ(driver40.term_put_code(TERM_RIGHT), 1);
  EXPECT_EQ(narrow.cursor(0), (CursorPosition{0, 39}));
  // Column 40 is one past the last, 39, so the whole move is dropped, row included. The three
  // bytes still count as used.
  EXPECT_EQ(driver40.term_put_code(TERM_GOTO, 1, 40), 3);
  EXPECT_EQ(narrow.cursor(0), (CursorPosition{0, 39}));
}

TEST_F(TerminalDriverTest, EmptyNameKeepsTheKeyMapThatTheTableHeld) {
  // Entry 6 lies past the built-in entries 0 to 5, which are the ones term_init writes again.
  driver.definition().set_key(6, 79);
  ASSERT_EQ(driver.term_load(""), 0);
  EXPECT_EQ(driver.definition().key_map(6).key, 79);
}

// --- keys ------------------------------------------------------------------------

TEST_F(TerminalDriverTest, KeysMapThroughTheBuiltInEntries) {
  driver.definition().set_key(5, 8);  // overwritten by term_init below
  driver.term_init();
  const struct {
    const char* name;
    PcKey key;
    // A mapped key gives 128 plus its entry number, so Left in entry 5 gives 133. An extended key
    // without an entry gives its bare scan code, as F1 gives 59. Other characters keep their low
    // seven bits: 0xE1 becomes 0x61, which is 97.
    int value;
  } cases[] = {
      {"Del", {0, 83}, 128},
      {"Home", {0, 71}, 129},
      {"Up", {0, 72}, 130},
      {"Down", {0, 80}, 131},
      {"Right", {0, 77}, 132},
      {"Left", {0, 75}, 133},
      {"Backspace", {8, 14}, 8},
      {"F1 unmapped", {0, 59}, 59},
      {"a", {'a', 30}, 97},
      {"Enter", {13, 28}, 13},
      {"Ctrl-A", {1, 30}, 1},
      {"ESC", {27, 1}, 27},
      {"top bit dropped", {0xE1, 0}, 97},
      {"DEL", {127, 14}, 127},
      {"blank", {' ', 57}, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key_for(c.key), c.value);
  }
}

TEST_F(TerminalDriverTest, FileEntriesGiveTheirOwnValuesAndTheLowestWins) {
  driver.definition().set_key(6, 27);
  driver.definition().set_key(7, 8);
  driver.definition().set_key(9, 8);
  EXPECT_EQ(key_for({27, 1}), 134);
  // Entries 7 and 9 both hold 8; the search stops at 7 and gives 128 + 7 = 135.
  EXPECT_EQ(key_for({8, 14}), 135);
  // Printable keys never go through the map, even if an entry holds them.
  driver.definition().set_key(10, 'a');
  // Through the map this would have been 128 + 10 = 138.
  EXPECT_EQ(key_for({'a', 30}), 'a');
}

TEST_F(TerminalDriverTest, DeliveredDefinitionGivesThePcKeysTheirValues) {
  const TerminalDefinition delivered = ibmpc_definition();
  files.files["IBMPC.D"] = std::vector<std::uint8_t>(delivered.bytes.begin(), delivered.bytes.end());
  ASSERT_EQ(driver.term_load("IBMPC.D"), 0);
  // The table's keys are extended ones, so each is sent with character 0 and its scan code.
  for (const IbmpcKey& key : IBMPC_KEYS) {
    SCOPED_TRACE(key.name);
    EXPECT_EQ(key_for({0, key.scan_code}), 128 + key.entry);
  }
  EXPECT_EQ(key_for({0, 79}), 134);  // End
  EXPECT_EQ(key_for({0, 59}), 138);  // F1
  EXPECT_EQ(key_for({0, 68}), 147);  // F10
  EXPECT_EQ(key_for({27, 1}), 27);   // ESC still opens the utility
  EXPECT_EQ(key_for({8, 14}), 8);
  EXPECT_EQ(key_for({13, 28}), 13);
  EXPECT_EQ(key_for({0, 75}), 133);
}

TEST_F(TerminalDriverTest, PendingKeyComesFirstWithoutMapping) {
  keyboard.keys = {{0, 75}};
  driver.term_set_pending_key(65);
  EXPECT_EQ(driver.term_read_key(), 65);
  // The pending key is answered without a keyboard read. It is then spent, so the next call takes
  // Left from the queue.
  EXPECT_EQ(keyboard.reads, 0);
  EXPECT_EQ(driver.term_read_key(), 133);
  // 0x85 comes back whole as 133, so a pending key does not lose its top bit as a typed character
  // does.
  driver.term_set_pending_key(0x80 + 5);
  EXPECT_EQ(driver.term_read_key(), 133);
}

TEST_F(TerminalDriverTest, PendingKeyZeroDropsTheTypeAhead) {
  keyboard.keys = {{'a', 30}, {'b', 48}};
  // The load in SetUp has already discarded once, so only the difference counts.
  const int discards = keyboard.discards;
  driver.term_set_pending_key(0);
  EXPECT_EQ(keyboard.discards, discards + 1);
  EXPECT_TRUE(keyboard.keys.empty());
}

// --- output codes --------------------------------------------------------------

struct MoveCase {
  const char* name;
  CursorPosition from;
  std::uint8_t code, first, second;
  // Bytes used, the code itself included: 3 for a goto with row and column, 2 for a row alone. It
  // stays the same when the move is refused, so that arguments are not later taken for text. An
  // unassigned code gives 0.
  int consumed;
  CursorPosition to;
};

TEST_F(TerminalDriverTest, CursorCodesMoveOnlyWithinTheScreen) {
  // Moves are checked against rows 0 to 24 and columns 0 to 79. One bad argument refuses the whole
  // goto, as row 3 with column 80 shows. The row-only code goes to column 0 and ignores the 99
  // after it.
  const MoveCase cases[] = {
      {"home", {5, 5}, TERM_HOME, 0, 0, 1, {0, 0}},
      {"up", {5, 5}, TERM_UP, 0, 0, 1, {4, 5}},
      {"up on row 0", {0, 5}, TERM_UP, 0, 0, 1, {0, 5}},
      {"down", {5, 5}, TERM_DOWN, 0, 0, 1, {6, 5}},
      {"down on row 24", {24, 5}, TERM_DOWN, 0, 0, 1, {24, 5}},
      {"right", {5, 5}, TERM_RIGHT, 0, 0, 1, {5, 6}},
      {"right in column 79", {5, 79}, TERM_RIGHT, 0, 0, 1, {5, 79}},
      {"left", {5, 5}, TERM_LEFT, 0, 0, 1, {5, 4}},
      {"left in column 0", {5, 0}, TERM_LEFT, 0, 0, 1, {5, 0}},
      {"goto", {5, 5}, TERM_GOTO, 10, 0, 3, {10, 0}},
      {"goto corner", {5, 5}, TERM_GOTO, 24, 79, 3, {24, 79}},
      {"goto row 25", {5, 5}, TERM_GOTO, 25, 0, 3, {5, 5}},
      {"goto column 80", {5, 5}, TERM_GOTO, 3, 80, 3, {5, 5}},
      {"goto 255", {5, 5}, TERM_GOTO, 255, 255, 3, {5, 5}},
      {"goto row", {5, 5}, TERM_GOTO_ROW, 7, 99, 2, {7, 0}},
      {"goto row 25", {5, 5}, TERM_GOTO_ROW, 25, 0, 2, {5, 5}},
      {"unassigned 200", {5, 5}, 200, 0, 0, 0, {5, 5}},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    at(c.from.row, c.from.column);
    EXPECT_EQ(driver.term_put_code(c.code, c.first, c.second), c.consumed);
    EXPECT_EQ(cursor(), c.to);
  }
}

TEST_F(TerminalDriverTest, UnassignedCodesWriteNothing) {
  fill_screen();
  at(3, 3);
  for (int code : {134, 135, 136, 137, 140, 162, 163, 166, 200, 240, 243, 254}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(driver.term_put_code(static_cast<std::uint8_t>(code)), 0);
  }
  // The filled pattern would show even a blank written by mistake.
  EXPECT_EQ(screen.cell(3, 3), (PcCell{'#', 0x1E}));
  EXPECT_EQ(cursor(), (CursorPosition{3, 3}));
  EXPECT_EQ(driver.state().attribute, 7);
}

TEST_F(TerminalDriverTest, PlainCharacterTakesTheAttributeAndAdvances) {
  fill_screen();
  at(2, 0);
  EXPECT_EQ(driver.term_put_code('A'), 1);
  EXPECT_EQ(screen.cell(2, 0), (PcCell{'A', 7}));
  EXPECT_EQ(cursor(), (CursorPosition{2, 1}));
  driver.term_put_code(TERM_REVERSE);
  driver.term_put_code('B');
  // B lands in column 1, right after A, because the attribute code takes up no cell.
  EXPECT_EQ(screen.cell(2, 1), (PcCell{'B', 0x70}));
}

TEST_F(TerminalDriverTest, ControlCharactersBlankTheCellUnderTheCursor) {
  const struct {
    std::uint8_t code;
    CursorPosition to;
    int bells;
  } cases[] = {
      {7, {4, 10}, 1},   // bell: the cursor stays
      {8, {4, 9}, 0},    // backspace
      {13, {4, 0}, 0},   // carriage return
      {10, {5, 10}, 0},  // line feed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    fill_screen();
    // The screen lives through all the cases and its bell count keeps growing, so each case
    // measures its own share.
    const int bells = screen.bell_count();
    at(4, 10);
    EXPECT_EQ(driver.term_put_code(c.code), 1);
    EXPECT_EQ(screen.cell(4, 10), (PcCell{' ', 7}));
    // Blanking hits the cell the cursor leaves, at column 10. Backspace moves to column 9 without
    // erasing what is there.
    EXPECT_EQ(screen.cell(4, 9), (PcCell{'#', 0x1E}));
    EXPECT_EQ(cursor(), c.to);
    EXPECT_EQ(screen.bell_count() - bells, c.bells);
  }
}

TEST_F(TerminalDriverTest, CharactersWrapAndScrollAtTheEdges) {
  at(24, 79);
  driver.term_put_code('Z');
  // Writing in the last cell wraps past row 24, which scrolls the screen up one line and takes Z
  // from row 24 to row 23.
  EXPECT_EQ(screen.cell(23, 79).character, 'Z');
  EXPECT_EQ(cursor(), (CursorPosition{24, 0}));
}

TEST_F(TerminalDriverTest, AttributeCodesSetAttributeAndTeletypeColour) {
  const struct {
    std::uint8_t code;
    std::uint8_t attribute;
  } cases[] = {{TERM_REVERSE, 0x70}, {TERM_BLINK, 0x8F}, {TERM_BLINK_REVERSE, 0xF0}, {TERM_NORMAL, 0x07}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    at(1, 1);
    EXPECT_EQ(driver.term_put_code(c.code), 1);
    EXPECT_EQ(driver.state().attribute, c.attribute);
    // The teletype colour follows the attribute at each change, so the two must be set together.
    EXPECT_EQ(driver.state().teletype_colour, c.attribute);
    EXPECT_EQ(cursor(), (CursorPosition{1, 1}));
  }
}

TEST_F(TerminalDriverTest, ClearScreenBlanksWithTheAttributeAndHomes) {
  fill_screen();
  driver.term_put_code(TERM_BLINK_REVERSE);
  at(9, 9);
  EXPECT_EQ(driver.term_put_code(TERM_CLEAR_SCREEN), 1);
  EXPECT_EQ(cursor(), (CursorPosition{0, 0}));
  // The blanks carry the attribute in force, here 0xF0, and not the default 7.
  EXPECT_EQ(screen.cell(0, 0), (PcCell{' ', 0xF0}));
  EXPECT_EQ(screen.cell(24, 79), (PcCell{' ', 0xF0}));
  driver.term_put_code(TERM_NORMAL);
  at(3, 3);
  driver.term_clear_screen();
  EXPECT_EQ(screen.cell(13, 13), (PcCell{' ', 7}));
  EXPECT_EQ(cursor(), (CursorPosition{0, 0}));
}

TEST_F(TerminalDriverTest, ClearLineBlanksToTheLastColumn) {
  fill_screen();
  at(6, 79);
  EXPECT_EQ(driver.term_put_code(TERM_CLEAR_LINE), 1);
  // From column 79 just one cell is blanked. The neighbours on both sides, column 78 and the start
  // of row 7, show that the count is neither too long nor off by one.
  EXPECT_EQ(screen.cell(6, 79), (PcCell{' ', 7}));
  EXPECT_EQ(screen.cell(6, 78), (PcCell{'#', 0x1E}));
  EXPECT_EQ(screen.cell(7, 0), (PcCell{'#', 0x1E}));
  at(8, 10);
  driver.term_put_code(TERM_CLEAR_LINE);
  EXPECT_EQ(screen.row_text(8), std::string(10, '#') + std::string(70, ' '));
  EXPECT_EQ(screen.cell(9, 0).character, '#');
  EXPECT_EQ(cursor(), (CursorPosition{8, 10}));
}

TEST_F(TerminalDriverTest, ClearRestBlanksToTheEndAndLeavesTheCursorOnRow24) {
  fill_screen();
  at(5, 10);
  EXPECT_EQ(driver.term_put_code(TERM_CLEAR_REST), 1);
  EXPECT_EQ(screen.row_text(4), std::string(80, '#'));
  EXPECT_EQ(screen.row_text(5), std::string(10, '#') + std::string(70, ' '));
  for (int row = 6; row < 25; ++row) EXPECT_EQ(screen.row_text(row), std::string(80, ' '));
  // When rows below the cursor are cleared, the cursor is not put back at row 5, column 10. Code
  // that goes on writing there must move it first.
  EXPECT_EQ(cursor(), (CursorPosition{24, 0}));

  fill_screen();
  at(24, 30);
  driver.term_put_code(TERM_CLEAR_REST);
  EXPECT_EQ(screen.row_text(24), std::string(30, '#') + std::string(50, ' '));
  EXPECT_EQ(screen.row_text(23), std::string(80, '#'));
  // On the last row there are no further rows to clear, and the cursor keeps its column.
  EXPECT_EQ(cursor(), (CursorPosition{24, 30}));
}

TEST_F(TerminalDriverTest, LiteralMakesTheNextByteAPlainCharacter) {
  at(1, 0);
  EXPECT_EQ(driver.term_put_code(TERM_LITERAL), 1);
  EXPECT_TRUE(driver.state().literal_next);
  EXPECT_EQ(driver.term_put_code(200), 1);
  EXPECT_EQ(screen.cell(1, 0).character, 200);
  EXPECT_FALSE(driver.state().literal_next);
  driver.term_put_code(TERM_LITERAL);
  // The literal flag wins over the code's meaning: one byte is used, the two arguments are ignored
  // and the flag is spent.
  EXPECT_EQ(driver.term_put_code(TERM_GOTO, 10, 10), 1);
  EXPECT_EQ(screen.cell(1, 1).character, TERM_GOTO);
  EXPECT_EQ(cursor(), (CursorPosition{1, 2}));
}

// --- strings ------------------------------------------------------------------------

TEST_F(TerminalDriverTest, PutStringWritesCharactersAndCodes) {
  EXPECT_EQ(driver.term_put_string("AB"), 2);
  EXPECT_EQ(screen.row_text(0).substr(0, 2), "AB");

  // 0xF1 is the goto code, followed by row 3 and column 4. The result counts bytes of text used, 3
  // for the goto and 1 for X, not characters shown.
  EXPECT_EQ(driver.term_put_string("\xF1\x03\x04X"), 4);
  EXPECT_EQ(screen.cell(3, 4).character, 'X');
  EXPECT_EQ(cursor(), (CursorPosition{3, 5}));

  // An unassigned code is stepped over; the text goes on.
  EXPECT_EQ(driver.term_put_string("\xC8Z"), 2);
  // The unassigned code left no gap: Z stands directly after X. The result of 2 still counts the
  // skipped byte.
  EXPECT_EQ(screen.cell(3, 5).character, 'Z');
}

TEST_F(TerminalDriverTest, PutStringTakesArgumentBytesAsTheyStand) {
  // A zero argument is an argument, not the end of the text.
  const std::string text("\xF1\x00\x05Y", 4);
  // The text was built with an explicit length of 4, since a plain C string would end at the zero
  // row.
  EXPECT_EQ(driver.term_put_string(text), 4);
  EXPECT_EQ(screen.cell(0, 5).character, 'Y');
  // A NUL where a code begins ends the text.
  EXPECT_EQ(driver.term_put_string(std::string("Q\0R", 3)), 1);
  // Y and Q took columns 5 and 6, so R would have appeared here had the NUL not ended the text.
  EXPECT_EQ(screen.cell(0, 7).character, ' ');
  // The driver's own banner line: down two rows, then column 0.
  at(10, 0);
  EXPECT_EQ(driver.term_put_string("CRATE\n\n\r"), 8);
  EXPECT_EQ(cursor(), (CursorPosition{12, 0}));
}

TEST_F(TerminalDriverTest, PutStringNeverReadsPastTheEndOfItsText) {
  // Exactly sized heap buffers, so that a read past the end is caught.
  const std::vector<char> goto_cut{'\xF1', '\x05'};
  // Starts away from row 0 and column 0, so that arguments read as 0 visibly move the cursor.
  at(9, 9);
  // The result is held to the text's length, 2, although a goto normally uses 3 bytes.
  EXPECT_EQ(driver.term_put_string(std::string_view(goto_cut.data(), goto_cut.size())), 2);
  EXPECT_EQ(cursor(), (CursorPosition{5, 0}));  // the missing column reads as 0
  const std::vector<char> row_cut{'\xF2'};
  EXPECT_EQ(driver.term_put_string(std::string_view(row_cut.data(), row_cut.size())), 1);
  // With its row missing too, the code goes to row 0 from row 5.
  EXPECT_EQ(cursor(), (CursorPosition{0, 0}));
}

}  // namespace
}  // namespace crate
