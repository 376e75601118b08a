// The PC text screen of the V1.0 program: the BIOS video services it calls,
// on an in-memory screen of 25 rows of character and attribute cells, and the
// drawing of that screen on the host terminal.
//
// PcTextScreen is the screen itself and knows nothing of the host: tests read
// its cells and cursor directly. PcScreenRenderer draws it through a Console
// with ANSI colours and the PC character set as UTF-8, sending only the cells
// that changed since the last drawing; the program has it draw before every
// wait for input. Neither is safe for use from more than one thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/terminal_size.h"

namespace crate {

class Console;

inline constexpr int PC_SCREEN_ROWS = 25;
inline constexpr int PC_SCREEN_MAX_COLUMNS = 80;
inline constexpr std::uint8_t PC_BLANK = ' ';
inline constexpr std::uint8_t PC_DEFAULT_ATTRIBUTE = 0x07;  // light grey on black

// PC text attribute bits: 0-2 foreground, 3 intensity, 4-6 background, 7 blink.
inline constexpr std::uint8_t PC_ATTRIBUTE_INTENSITY = 0x08;
inline constexpr std::uint8_t PC_ATTRIBUTE_BLINK = 0x80;

// BIOS text modes: 40 and 80 columns, colour.
inline constexpr std::uint8_t PC_MODE_40_COLUMNS = 1;
inline constexpr std::uint8_t PC_MODE_80_COLUMNS = 3;

struct PcCell {
  std::uint8_t character = PC_BLANK;
  std::uint8_t attribute = PC_DEFAULT_ATTRIBUTE;
  friend bool operator==(const PcCell&, const PcCell&) = default;
};

struct CursorPosition {
  std::uint8_t row = 0;
  std::uint8_t column = 0;
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

// What the get-video-mode service reports.
struct VideoMode {
  std::uint8_t mode = PC_MODE_80_COLUMNS;
  std::uint8_t columns = PC_SCREEN_MAX_COLUMNS;
  std::uint8_t page = 0;
};

// The screen has one display page, page 0; a service that names another page
// does nothing (and the cursor of another page reads as (0, 0)).
class PcTextScreen {
 public:
  // A screen of 80 columns, or of 40 when columns is 40; all blank with
  // attribute 7, the cursor at (0, 0).
  explicit PcTextScreen(int columns = PC_SCREEN_MAX_COLUMNS);

  // Get video mode (INT 10h, 0Fh).
  VideoMode video_mode() const;
  // Get cursor position of a page (03h).
  CursorPosition cursor(int page) const;
  // Set cursor position of a page (02h). A position off the screen is ignored.
  void set_cursor(int page, CursorPosition position);
  // Write character and attribute (09h): count copies from the cursor on,
  // running on into the following rows and stopping at the end of the
  // screen; the cursor does not move.
  void write_char_attribute(int page, std::uint8_t character, std::uint8_t attribute, int count);
  // Teletype output (0Eh). 7 rings the bell, 8 steps back (not past column
  // 0), 13 goes to column 0, 10 down one row; any other byte is written as its
  // glyph, keeping the cell's attribute, and the cursor advances, wrapping at
  // the end of the row. Passing the bottom row scrolls the screen up one row,
  // the new row blank with the attribute of the cell under the cursor. The
  // colour matters only in graphics modes and is not used here.
  void teletype(int page, std::uint8_t character, std::uint8_t colour);
  // Scroll a window up (06h): lines 0, or more than the window holds, blanks
  // the whole window with the fill attribute. Corners outside the screen are
  // clipped to it; a window whose corners are the wrong way round is empty.
  void scroll_up(int lines, CursorPosition top_left, CursorPosition bottom_right, std::uint8_t fill_attribute);

  int columns() const { return columns_; }
  const PcCell& cell(int row, int column) const;
  // The characters of a row as they stand, columns() of them.
  std::string row_text(int row) const;
  // How many times the bell has sounded.
  int bell_count() const { return bell_count_; }
  // Grows at every change of a cell, the cursor or the bell; lets a renderer
  // skip a screen that has not changed.
  std::uint64_t generation() const { return generation_; }

 private:
  PcCell& at(int row, int column);
  void scroll_window(int lines, int top, int left, int bottom, int right, std::uint8_t fill);
  void line_feed();

  int columns_;
  std::array<PcCell, PC_SCREEN_ROWS * PC_SCREEN_MAX_COLUMNS> cells_{};
  CursorPosition cursor_{};
  int bell_count_ = 0;
  std::uint64_t generation_ = 0;
};

// The UTF-8 text of a glyph of the PC character set (code page 437). NUL and
// 255 are shown as a blank.
const char* cp437_utf8(std::uint8_t character);

// The ANSI select-graphic-rendition sequence for a PC attribute: the 16
// foreground colours (intensity as the bright colours), the 8 background
// colours and blink.
std::string ansi_attribute(std::uint8_t attribute);

// Draws a PcTextScreen on the host terminal through a Console.
//
// The first drawing clears the host screen and draws every cell; later ones
// draw only the cells that differ from what was drawn, then put the host
// cursor where the screen's cursor is and flush the console. Cells outside the
// host size given (rows and columns from the top-left corner) are not drawn,
// so a small terminal is never scrolled or written over by cells it cannot
// show; the emulated screen is never changed by drawing.
class PcScreenRenderer {
 public:
  PcScreenRenderer(const PcTextScreen& screen, Console& console);

  // The size of the host terminal; 25 rows and 80 columns unless told.
  void set_host_size(int rows, int columns);
  // Asked for the host size before each drawing (host_terminal_size in the
  // program), so that a resized terminal is drawn whole again at its new
  // size; nullopt from it keeps the size known.
  void set_host_size_source(std::function<std::optional<TerminalSize>()> source) { size_source_ = std::move(source); }
  // Draws what changed and flushes the console.
  void render();
  // Makes the next render() draw the whole screen again.
  void invalidate() { drawn_valid_ = false; }
  // Leaves the host terminal in its ordinary colours.
  void restore();

 private:
  void follow_host_size();
  void draw_cell(int row, int column, const PcCell& cell);
  void move_host_cursor(int row, int column);

  const PcTextScreen& screen_;
  Console& console_;
  int host_rows_ = PC_SCREEN_ROWS;
  int host_columns_ = PC_SCREEN_MAX_COLUMNS;
  std::function<std::optional<TerminalSize>()> size_source_;
  std::array<PcCell, PC_SCREEN_ROWS * PC_SCREEN_MAX_COLUMNS> drawn_{};
  bool drawn_valid_ = false;
  std::uint64_t drawn_generation_ = 0;
  int drawn_bells_ = 0;
  // Host terminal state during one render(): -1 when unknown.
  int host_row_ = -1;
  int host_column_ = -1;
  int host_attribute_ = -1;
};

}  // namespace crate
