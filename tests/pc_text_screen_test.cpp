/*
 * Tests an emulated PC text screen and the renderer that copies it to a host terminal. The screen
 * is a grid of characters with attributes plus a cursor, changed through calls in the style of the
 * PC video BIOS: cursor setting, writing cells, teletype output and window scrolling. The renderer
 * compares the grid with what it last drew and sends the difference as ANSI sequences in UTF-8, so
 * what a render sends depends on the renders before it. Screen positions count from 0, while those
 * in the sequences count from 1.
 */
#include "v1/pc_text_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_console.h"

namespace crate {
namespace {

class PcTextScreenTest : public ::testing::Test {
 protected:
  void type(const std::string& text) {
    // The 7 passed here does not colour the text: a glyph takes over the attribute already in its
    // cell, as the teletype tests below rely on.
    for (char c : text) screen.teletype(0, static_cast<std::uint8_t>(c), 7);
  }
  void at(int row, int column) {
    screen.set_cursor(0, CursorPosition{static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column)});
  }
  CursorPosition cursor() const { return screen.cursor(0); }

  PcTextScreen screen;
};

TEST_F(PcTextScreenTest, StartsBlankInEightyColumnMode) {
  EXPECT_EQ(screen.video_mode().columns, 80);
  EXPECT_EQ(screen.video_mode().mode, PC_MODE_80_COLUMNS);
  EXPECT_EQ(screen.video_mode().page, 0);
  EXPECT_EQ(cursor(), (CursorPosition{0, 0}));
  EXPECT_EQ(screen.cell(24, 79), (PcCell{' ', 7}));
  EXPECT_EQ(screen.row_text(0), std::string(80, ' '));

  const PcTextScreen narrow(40);
  EXPECT_EQ(narrow.video_mode().columns, 40);
  EXPECT_EQ(narrow.video_mode().mode, PC_MODE_40_COLUMNS);
  EXPECT_EQ(narrow.row_text(0).size(), 40u);
}

TEST_F(PcTextScreenTest, CursorOffTheScreenOrOnAnotherPageIsIgnored) {
  at(3, 4);
  at(25, 0);
  at(0, 80);
  screen.set_cursor(1, CursorPosition{7, 7});
  EXPECT_EQ(cursor(), (CursorPosition{3, 4}));
  EXPECT_EQ(screen.cursor(1), (CursorPosition{0, 0}));
  at(24, 79);
  EXPECT_EQ(cursor(), (CursorPosition{24, 79}));
}

TEST_F(PcTextScreenTest, WriteCharAttributeRunsOnAndStopsAtTheEnd) {
  at(0, 78);
  // The four cells are columns 78 and 79 of row 0, then columns 0 and 1 of row 1. The cursor stays
  // at the start, unlike with teletype output.
  screen.write_char_attribute(0, 'x', 0x1E, 4);
  EXPECT_EQ(cursor(), (CursorPosition{0, 78}));
  EXPECT_EQ(screen.cell(0, 78), (PcCell{'x', 0x1E}));
  EXPECT_EQ(screen.cell(1, 1), (PcCell{'x', 0x1E}));
  EXPECT_EQ(screen.cell(1, 2), (PcCell{' ', 7}));
  at(24, 78);
  screen.write_char_attribute(0, 'y', 0x70, 1000);  // must not run past the screen
  EXPECT_EQ(screen.cell(24, 79), (PcCell{'y', 0x70}));
  // A count of 0 writes nothing, so the 'y' from the call before must still be there.
  screen.write_char_attribute(0, 'z', 0x70, 0);
  EXPECT_EQ(screen.cell(24, 78), (PcCell{'y', 0x70}));
}

TEST_F(PcTextScreenTest, TeletypeKeepsAttributeAndHandlesControls) {
  // Puts 0x4F under the cursor without moving it, so the 'A' that follows shows whether teletype
  // keeps the colour of the cell.
  screen.write_char_attribute(0, ' ', 0x4F, 1);
  type("A");
  EXPECT_EQ(screen.cell(0, 0), (PcCell{'A', 0x4F}));
  EXPECT_EQ(cursor(), (CursorPosition{0, 1}));
  type("\b\b");  // back one, then not past column 0
  EXPECT_EQ(cursor(), (CursorPosition{0, 0}));
  type("BC\r");
  EXPECT_EQ(cursor(), (CursorPosition{0, 0}));
  type("\n\n");
  EXPECT_EQ(cursor(), (CursorPosition{2, 0}));
  type("\a");
  EXPECT_EQ(screen.bell_count(), 1);
  EXPECT_EQ(cursor(), (CursorPosition{2, 0}));
  EXPECT_EQ(screen.row_text(0).substr(0, 3), "BC ");
  EXPECT_EQ(screen.row_text(2), std::string(80, ' '));  // the controls wrote no glyph
}

TEST_F(PcTextScreenTest, TeletypeWrapsAtTheEndOfTheRow) {
  at(3, 79);
  // The wrap happens as soon as column 79 is filled: 'X' already moves the cursor to row 4, column
  // 0, and 'Y' is then written there.
  type("XY");
  EXPECT_EQ(screen.cell(3, 79).character, 'X');
  EXPECT_EQ(screen.cell(4, 0).character, 'Y');
  EXPECT_EQ(cursor(), (CursorPosition{4, 1}));

  PcTextScreen narrow(40);
  narrow.set_cursor(0, CursorPosition{0, 39});
  narrow.teletype(0, 'Z', 7);
  EXPECT_EQ(narrow.cursor(0), (CursorPosition{1, 0}));
}

TEST_F(PcTextScreenTest, PassingTheBottomRowScrollsUpWithTheCursorCellsAttribute) {
  type("top");
  at(24, 0);
  screen.write_char_attribute(0, ' ', 0x1F, 1);
  type("last");
  // The new bottom row takes its colour from the cell under the cursor, so the cursor must go back
  // first. After "last" it stands at column 4, whose attribute is still 7, and the scroll would
  // fill the row with that.
  at(24, 0);
  type("\n");
  EXPECT_EQ(cursor(), (CursorPosition{24, 0}));
  EXPECT_EQ(screen.row_text(0), std::string(80, ' '));  // "top" scrolled off
  EXPECT_EQ(screen.row_text(23).substr(0, 4), "last");
  EXPECT_EQ(screen.cell(23, 0).attribute, 0x1F);
  EXPECT_EQ(screen.cell(24, 0), (PcCell{' ', 0x1F}));
  EXPECT_EQ(screen.cell(24, 79), (PcCell{' ', 0x1F}));

  // A glyph in the last cell of the screen scrolls as well.
  at(24, 79);
  type("!");
  EXPECT_EQ(screen.cell(23, 79).character, '!');
  EXPECT_EQ(cursor(), (CursorPosition{24, 0}));
}

TEST_F(PcTextScreenTest, ScrollUpMovesOnlyTheWindow) {
  // Fills rows 0 to 4 with 30 letters each, 'a' to 'e', so that each row can be told apart both
  // inside and outside the window.
  for (int row = 0; row < 5; ++row) {
    at(row, 0);
    type(std::string(30, static_cast<char>('a' + row)));
  }
  // Both corners belong to the window: rows 1 to 3, columns 10 to 19. The c's move up to row 1 and
  // the d's to row 2, and row 3 is blanked inside those columns with attribute 0x70.
  screen.scroll_up(1, CursorPosition{1, 10}, CursorPosition{3, 19}, 0x70);
  EXPECT_EQ(screen.row_text(0).substr(0, 30), std::string(30, 'a'));
  EXPECT_EQ(screen.row_text(1).substr(0, 30), std::string(10, 'b') + std::string(10, 'c') + std::string(10, 'b'));
  EXPECT_EQ(screen.row_text(2).substr(10, 10), std::string(10, 'd'));
  EXPECT_EQ(screen.row_text(3).substr(0, 30), std::string(10, 'd') + std::string(10, ' ') + std::string(10, 'd'));
  EXPECT_EQ(screen.cell(3, 15).attribute, 0x70);
  EXPECT_EQ(screen.row_text(4).substr(0, 30), std::string(30, 'e'));
}

TEST_F(PcTextScreenTest, ScrollUpWithNoLinesBlanksTheWindowAndClipsIt) {
  type("keep");
  at(1, 0);
  type("gone");
  // A line count of 0 means blank the whole window, not leave it alone. The far corner is cut back
  // to row 24, column 79.
  screen.scroll_up(0, CursorPosition{1, 0}, CursorPosition{200, 200}, 0x1E);
  EXPECT_EQ(screen.row_text(0).substr(0, 4), "keep");
  EXPECT_EQ(screen.cell(1, 0), (PcCell{' ', 0x1E}));
  EXPECT_EQ(screen.cell(24, 79), (PcCell{' ', 0x1E}));
  // Corners the wrong way round: an empty window.
  screen.scroll_up(0, CursorPosition{5, 5}, CursorPosition{4, 4}, 0x00);
  EXPECT_EQ(screen.cell(4, 4).attribute, 0x1E);
}

TEST(AnsiAttributeTest, PcAttributesBecomeAnsiColours) {
  // The low four bits are the foreground, with 8 as the bright bit, the next three the background,
  // and the top bit blinks. PC colours hold blue in bit 0 and red in bit 2, the reverse of ANSI,
  // so those bits swap: in 0x1E background 1 becomes 44, and foreground 14, bright 6, becomes 93.
  const struct {
    std::uint8_t attribute;
    const char* sequence;
  } cases[] = {
      {0x07, "\x1b[0;37;40m"},    // light grey on black
      {0x70, "\x1b[0;30;47m"},    // black on light grey
      {0x1E, "\x1b[0;93;44m"},    // yellow (bright brown) on blue
      {0x4C, "\x1b[0;91;41m"},    // bright red on red
      {0x23, "\x1b[0;36;42m"},    // cyan on green
      {0x8F, "\x1b[0;97;40;5m"},  // blinking bright white
      {0xF0, "\x1b[0;30;47;5m"},  // blinking black on light grey
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.attribute));
    EXPECT_EQ(ansi_attribute(c.attribute), c.sequence);
  }
}

TEST(Cp437Test, GlyphsAreUtf8) {
  // Codes that teletype output treats as controls, such as 0x0D, are drawn as glyphs once they
  // stand in a cell, so the table needs entries below 0x20 too.
  const struct {
    std::uint8_t character;
    const char* glyph;
  } cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x0D, "♪"}, {0x1B, "←"}, {'A', "A"},  {0x7F, "⌂"}, {0x80, "Ç"},
      {0xB3, "│"}, {0xC4, "─"}, {0xDB, "█"}, {0xE1, "ß"}, {0xFE, "■"}, {0xFF, " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.character));
    EXPECT_STREQ(cp437_utf8(c.character), c.glyph);
  }
}

// Inherits the screen and its helpers, so a test changes the screen first and then looks at the
// bytes that render() sends to the console.
class RendererTest : public PcTextScreenTest {
 protected:
  fakes::FakeConsole console;
  PcScreenRenderer renderer{screen, console};
};

TEST_F(RendererTest, FirstRenderDrawsEverythingThenOnlyChanges) {
  renderer.render();
  const std::string first = console.take_flushed();
  EXPECT_EQ(first.rfind("\x1b[0m\x1b[2J\x1b[1;1H\x1b[0;37;40m", 0), 0u);
  // Clear, home, colour, 2000 cells, a cursor move before each of rows 2-9
  // and 10-25, the colour reset, the cursor home.
  EXPECT_EQ(first.size(), 4u + 4 + 6 + 10 + 80 * 25 + 8 * 6 + 16 * 7 + 4 + 6);

  renderer.render();
  EXPECT_EQ(console.take_flushed(), "");  // nothing changed: nothing sent
  // Both renders flush, even the one with nothing to send.
  EXPECT_EQ(console.flushes, 2);

  at(2, 5);
  screen.write_char_attribute(0, 0xC4, 0x1E, 1);
  renderer.render();
  // Only that cell, then the host cursor back where the screen's stands.
  EXPECT_EQ(console.take_flushed(), "\x1b[3;6H\x1b[0;93;44m─\x1b[0m\x1b[3;6H");
}

TEST_F(RendererTest, CursorMovesAndBellsAreSent) {
  renderer.render();
  // Throws away the first full drawing, so that the next comparison sees only the bell and the
  // cursor move. No cell changes there, so no colour sequence is sent either.
  console.take_flushed();
  at(10, 20);
  type("\a");
  renderer.render();
  EXPECT_EQ(console.take_flushed(), "\a\x1b[11;21H");
}

TEST_F(RendererTest, SmallHostTerminalGetsOnlyTheCellsItCanShow) {
  // The host is one row shorter and half as wide as the emulated screen. Columns 50 to 55, where
  // "hidden" goes, lie past its edge, and the cursor at row 24, column 10 is held at the last host
  // row, which gives 24;11.
  renderer.set_host_size(24, 40);
  at(24, 79);
  type("\n");  // scrolls the emulated screen
  at(0, 50);
  type("hidden");
  at(24, 10);
  renderer.render();
  const std::string drawn = console.take_flushed();
  EXPECT_EQ(drawn.find("hidden"), std::string::npos);
  EXPECT_EQ(drawn.find("\x1b[25;"), std::string::npos);     // no row past the host's last
  EXPECT_NE(drawn.find("\x1b[24;11H"), std::string::npos);  // cursor kept inside
  EXPECT_EQ(screen.row_text(0).substr(50, 6), "hidden");    // the screen itself is whole
}

TEST_F(RendererTest, ResizedHostTerminalIsDrawnWholeAtItsNewSize) {
  std::optional<TerminalSize> size = TerminalSize{24, 80};
  // The lambda captures size by reference, so assigning to it below changes what the renderer
  // learns at its next render.
  renderer.set_host_size_source([&size] { return size; });
  at(24, 0);
  type("bottom");
  renderer.render();
  // The text stands on the 25th row, which a host of 24 rows cannot show.
  EXPECT_EQ(console.take_flushed().find("bottom"), std::string::npos);

  size = std::nullopt;  // size unknown for a moment: keep the one known
  renderer.render();
  EXPECT_EQ(console.take_flushed(), "");

  size = TerminalSize{50, 132};  // larger than the PC screen: drawn as 25 x 80
  renderer.render();
  const std::string drawn = console.take_flushed();
  // The screen has not changed since the last render, so the new size alone must cause the clear
  // and the full drawing; otherwise "bottom" would stay missing. The rfind at position 0 tests
  // that the output begins with the clear.
  EXPECT_EQ(drawn.rfind("\x1b[0m\x1b[2J", 0), 0u);
  EXPECT_NE(drawn.find("\x1b[25;1Hbottom"), std::string::npos);
}

}  // namespace
}  // namespace crate
