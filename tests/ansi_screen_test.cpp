#include "core/ansi_screen.h"

#include <gtest/gtest.h>

#include "fakes/fake_console.h"

namespace crate {
namespace {

struct CursorCase {
  std::int16_t row;
  std::int16_t column;
  const char* bytes;
};

TEST(AnsiScreen, MoveCursorWritesRowAndColumnAsPassed) {
  const CursorCase cases[] = {
      {0, 0, "\x1b[0;0H"},     // no 1 is added
      {0, 78, "\x1b[0;78H"},   // the activity letter
      {22, 0, "\x1b[22;0H"},   // the notice line
      {300, 5, "\x1b[44;5H"},  // only the low 8 bits of the row count
      {100, 255, "\x1b[100;255H"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes + 1);
    fakes::FakeConsole console;
    move_cursor(console, c.row, c.column);
    EXPECT_EQ(console.output, c.bytes);
  }
}

TEST(AnsiScreen, PutDecimalHasNoLeadingZeros) {
  const std::pair<std::uint16_t, const char*> cases[] = {{0, "0"}, {7, "7"}, {100, "100"}, {65535, "65535"}};
  for (const auto& [value, text] : cases) {
    fakes::FakeConsole console;
    put_decimal(console, value);
    EXPECT_EQ(console.output, text);
  }
}

TEST(AnsiScreen, ClearSequences) {
  fakes::FakeConsole console;
  clear_screen(console);
  clear_to_end_of_line(console);
  EXPECT_EQ(console.output, "\x1b[H\x1b[J\x1b[K");
}

TEST(AnsiScreen, TextGetsCarriageReturnBeforeEveryLineFeed) {
  fakes::FakeConsole console;
  put_text(console, "CRATE V3.0 for the Model 100\n\n\r");
  EXPECT_EQ(console.output, "CRATE V3.0 for the Model 100\r\n\r\n\r");
}

TEST(AnsiScreen, DirectOutputIsSevenBits) {
  fakes::FakeConsole console;
  put_char(console, 0xC1);
  EXPECT_EQ(console.output, "A");
}

TEST(AnsiScreen, BannerStartsOnItsRowAfterClearingTheScreen) {
  fakes::FakeConsole console;
  AnsiServerScreen screen(console);
  screen.show_banner();
  EXPECT_EQ(console.output.rfind("\x1b[H\x1b[J\x1b[10;0HCRATE V3.0 for the Model 100\r\n\r\n\r", 0), 0u);
}

TEST(AnsiScreen, BannerNamesTheLineOnOneScreenLine) {
  fakes::FakeConsole console;
  AnsiServerScreen screen(console, "Line COM1: " + std::string(100, 'x'));
  screen.show_banner();
  EXPECT_NE(console.output.find("\r\n\rLine COM1: " + std::string(BANNER_LINE_LIMIT - 11, 'x') + "\r\n\r"),
            std::string::npos);
}

TEST(AnsiScreen, StatusNoticeAndActivityAreas) {
  fakes::FakeConsole console;
  AnsiServerScreen screen(console);
  screen.show_status("Awaiting Command");
  screen.show_notice_line("PC: Bad Command");
  screen.show_notice_line(" ");
  screen.show_activity('B');
  screen.ring_bell();
  EXPECT_EQ(console.output,
            "\x1b[0;0HAwaiting Command\x1b[K"
            "\x1b[22;0HPC: Bad Command\x1b[K"
            "\x1b[22;0H\x1b[K"
            "\x1b[0;78HB"
            "\a");
}

}  // namespace
}  // namespace crate
