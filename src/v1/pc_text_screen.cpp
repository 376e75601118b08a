/*
 * Keeps an emulated PC text page in memory and mirrors it on a host terminal. Writes change the
 * cells, the cursor or the bell count and raise a generation number. The renderer compares that
 * number with the one it last drew, then compares cell by cell with its own copy, and sends only
 * what differs. A change that did not raise the number would stay undrawn until some later one
 * did.
 */
#include "v1/pc_text_screen.h"

#include <algorithm>
#include <string>

#include "platform/ascii.h"
#include "platform/console.h"

namespace crate {

namespace {

constexpr std::uint8_t BACKSPACE = 8;
constexpr std::uint8_t LINE_FEED = 10;
constexpr std::uint8_t CARRIAGE_RETURN = 13;
constexpr int DISPLAY_PAGE = 0;
constexpr int LAST_ROW = PC_SCREEN_ROWS - 1;

}  // namespace

PcTextScreen::PcTextScreen(int columns) : columns_(columns == 40 ? 40 : PC_SCREEN_MAX_COLUMNS) {}

VideoMode PcTextScreen::video_mode() const {
  VideoMode mode;
  mode.mode = columns_ == 40 ? PC_MODE_40_COLUMNS : PC_MODE_80_COLUMNS;
  mode.columns = static_cast<std::uint8_t>(columns_);
  mode.page = DISPLAY_PAGE;
  return mode;
}

CursorPosition PcTextScreen::cursor(int page) const { return page == DISPLAY_PAGE ? cursor_ : CursorPosition{}; }

void PcTextScreen::set_cursor(int page, CursorPosition position) {
  // A position past the last row or column is dropped, not clamped: at() checks nothing and relies
  // on the cursor being on the page.
  if (page != DISPLAY_PAGE || position.row > LAST_ROW || position.column >= columns_) return;
  cursor_ = position;
  ++generation_;
}

void PcTextScreen::write_char_attribute(int page, std::uint8_t character, std::uint8_t attribute, int count) {
  if (page != DISPLAY_PAGE || count <= 0) return;
  // The run is counted in linear places, so it flows on to the next row and stops at the end of
  // the page without scrolling; the cursor stays put. With 80 columns, row 1, column 78 and count
  // 4, places 158 to 161 fill the last two cells of row 1 and the first two of row 2.
  const int start = cursor_.row * columns_ + cursor_.column;
  const int end = std::min(start + count, PC_SCREEN_ROWS * columns_);
  for (int place = start; place < end; ++place) {
    at(place / columns_, place % columns_) = PcCell{character, attribute};
  }
  ++generation_;
}

void PcTextScreen::teletype(int page, std::uint8_t character, std::uint8_t /*colour*/) {
  if (page != DISPLAY_PAGE) return;
  switch (character) {
    case BELL: ++bell_count_; break;
    case BACKSPACE:
      // Only moves: nothing is erased, and column 0 does not go back to the row above.
      if (cursor_.column > 0) --cursor_.column;
      break;
    case CARRIAGE_RETURN: cursor_.column = 0; break;
    case LINE_FEED: line_feed(); break;
    default:
      // The cell keeps its attribute, so text takes the colours already there.
      at(cursor_.row, cursor_.column).character = character;
      if (cursor_.column + 1 < columns_) {
        ++cursor_.column;
      } else {
        // The wrap happens at once, not at the next character, so filling the last cell of the
        // page scrolls it.
        cursor_.column = 0;
        line_feed();
      }
      break;
  }
  // Counts for the bell too; otherwise render() would see an unchanged screen and never sound it.
  ++generation_;
}

void PcTextScreen::line_feed() {
  if (cursor_.row < LAST_ROW) {
    ++cursor_.row;
    return;
  }
  // The new bottom row takes the attribute under the cursor, read before the scroll moves it away.
  // After a wrap that is the cell in column 0.
  const std::uint8_t fill = at(cursor_.row, cursor_.column).attribute;
  scroll_window(1, 0, 0, LAST_ROW, columns_ - 1, fill);
}

void PcTextScreen::scroll_up(int lines, CursorPosition top_left, CursorPosition bottom_right,
                             std::uint8_t fill_attribute) {
  const int bottom = std::min<int>(bottom_right.row, LAST_ROW);
  const int right = std::min<int>(bottom_right.column, columns_ - 1);
  if (top_left.row > bottom || top_left.column > right) return;
  scroll_window(lines, top_left.row, top_left.column, bottom, right, fill_attribute);
  ++generation_;
}

void PcTextScreen::scroll_window(int lines, int top, int left, int bottom, int right, std::uint8_t fill) {
  const int height = bottom - top + 1;
  // A count of 0 or less, or above the window's height, blanks the whole window.
  if (lines <= 0 || lines > height) lines = height;
  // Going downwards, each source row is read before it is overwritten. For rows 2 to 6 and 2
  // lines, row 2 takes row 4, row 4 takes row 6, and rows 5 and 6 become blank.
  for (int row = top; row <= bottom; ++row) {
    const int source = row + lines;
    for (int column = left; column <= right; ++column) {
      at(row, column) = source <= bottom ? at(source, column) : PcCell{PC_BLANK, fill};
    }
  }
}

const PcCell& PcTextScreen::cell(int row, int column) const {
  static const PcCell outside{};
  if (row < 0 || row >= PC_SCREEN_ROWS || column < 0 || column >= PC_SCREEN_MAX_COLUMNS) {
    return outside;
  }
  // Rows lie PC_SCREEN_MAX_COLUMNS apart in 40-column mode as well; at() must use the same
  // spacing.
  return cells_[static_cast<std::size_t>(row * PC_SCREEN_MAX_COLUMNS + column)];
}

PcCell& PcTextScreen::at(int row, int column) {
  return cells_[static_cast<std::size_t>(row * PC_SCREEN_MAX_COLUMNS + column)];
}

// Gives raw code page 437 bytes, not UTF-8.
std::string PcTextScreen::row_text(int row) const {
  std::string text;
  for (int column = 0; column < columns_; ++column) {
    text.push_back(static_cast<char>(cell(row, column).character));
  }
  return text;
}


namespace {

// Code page 437 as UTF-8, the glyphs of the control characters included.
constexpr const char* CP437[256] = {
    " ", "☺", "☻",  "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀",  "♪", "♫", "☼",  // 0
    "►", "◄", "↕",  "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟",  "↔", "▲", "▼",  // 16
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",",  "-", ".", "/",  // 32
    "0", "1", "2",  "3", "4", "5", "6", "7", "8", "9", ":", ";", "<",  "=", ">", "?",  // 48
    "@", "A", "B",  "C", "D", "E", "F", "G", "H", "I", "J", "K", "L",  "M", "N", "O",  // 64
    "P", "Q", "R",  "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",  // 80
    "`", "a", "b",  "c", "d", "e", "f", "g", "h", "i", "j", "k", "l",  "m", "n", "o",  // 96
    "p", "q", "r",  "s", "t", "u", "v", "w", "x", "y", "z", "{", "|",  "}", "~", "⌂",  // 112
    "Ç", "ü", "é",  "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î",  "ì", "Ä", "Å",  // 128
    "É", "æ", "Æ",  "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£",  "¥", "₧", "ƒ",  // 144
    "á", "í", "ó",  "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼",  "¡", "«", "»",  // 160
    "░", "▒", "▓",  "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝",  "╜", "╛", "┐",  // 176
    "└", "┴", "┬",  "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠",  "═", "╬", "╧",  // 192
    "╨", "╤", "╥",  "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄",  "▌", "▐", "▀",  // 208
    "α", "ß", "Γ",  "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞",  "φ", "ε", "∩",  // 224
    "≡", "±", "≥",  "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ",  "²", "■", " ",  // 240
};

// PC colour numbers (blue 1, green 2, red 4) to ANSI ones (red 1, green 2, blue 4).
constexpr std::array<int, 8> ANSI_COLOUR{0, 4, 2, 6, 1, 5, 3, 7};

constexpr int ANSI_FOREGROUND = 30;
constexpr int ANSI_BRIGHT_FOREGROUND = 90;
constexpr int ANSI_BACKGROUND = 40;
constexpr int ANSI_BLINK = 5;

std::string cursor_sequence(int row, int column) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

}  // namespace

const char* cp437_utf8(std::uint8_t character) { return CP437[character]; }

// The leading 0 clears earlier blink and colours, so the result does not depend on what was sent
// before. Attribute 0x17 has foreground 7 and background 1, which maps to ANSI 4, and gives
// "0;37;44".
std::string ansi_attribute(std::uint8_t attribute) {
  const int foreground = ANSI_COLOUR[attribute & 0x07];
  const int background = ANSI_COLOUR[(attribute >> 4) & 0x07];
  const bool intense = (attribute & PC_ATTRIBUTE_INTENSITY) != 0;
  std::string sequence = "\x1b[0;";
  sequence += std::to_string((intense ? ANSI_BRIGHT_FOREGROUND : ANSI_FOREGROUND) + foreground);
  sequence += ";" + std::to_string(ANSI_BACKGROUND + background);
  if ((attribute & PC_ATTRIBUTE_BLINK) != 0) sequence += ";" + std::to_string(ANSI_BLINK);
  return sequence + "m";
}

PcScreenRenderer::PcScreenRenderer(const PcTextScreen& screen, Console& console) : screen_(screen), console_(console) {}

void PcScreenRenderer::set_host_size(int rows, int columns) {
  host_rows_ = std::clamp(rows, 1, PC_SCREEN_ROWS);
  host_columns_ = std::clamp(columns, 1, PC_SCREEN_MAX_COLUMNS);
  // The terminal's contents no longer match the copy, so the next render clears and redraws
  // everything.
  drawn_valid_ = false;
}

void PcScreenRenderer::follow_host_size() {
  if (!size_source_) return;
  const std::optional<TerminalSize> size = size_source_();
  if (!size) return;
  const int rows = std::clamp(size->rows, 1, PC_SCREEN_ROWS);
  const int columns = std::clamp(size->columns, 1, PC_SCREEN_MAX_COLUMNS);
  // Compared after clamping, so resizing a window that stays larger than the PC screen causes no
  // redraw.
  if (rows != host_rows_ || columns != host_columns_) set_host_size(rows, columns);
}

void PcScreenRenderer::render() {
  follow_host_size();
  if (drawn_valid_ && screen_.generation() == drawn_generation_) {
    // Other output may still be waiting in the console, so it is flushed even with nothing to
    // draw.
    console_.flush();
    return;
  }
  // -1 stands for unknown: the first cell drawn in each pass sends both its position and its
  // attribute.
  host_row_ = host_column_ = host_attribute_ = -1;
  // Attributes are reset before the clear because many terminals erase with the current background
  // colour.
  if (!drawn_valid_) console_.write("\x1b[0m\x1b[2J");
  const int rows = std::min(PC_SCREEN_ROWS, host_rows_);
  const int columns = std::min(screen_.columns(), host_columns_);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const PcCell& cell = screen_.cell(row, column);
      PcCell& drawn = drawn_[static_cast<std::size_t>(row * PC_SCREEN_MAX_COLUMNS + column)];
      if (drawn_valid_ && drawn == cell) continue;
      draw_cell(row, column, cell);
      drawn = cell;
    }
  }
  // Still -1 when no cell was drawn, and then there is no colour to undo.
  if (host_attribute_ != -1) console_.write("\x1b[0m");
  // Several bells since the last pass give one beep: a count going from 2 to 5 sounds once.
  if (screen_.bell_count() != drawn_bells_) console_.write(std::uint8_t{7});
  const CursorPosition cursor = screen_.cursor(0);
  // On a host smaller than the page, the cursor is held at the nearest visible edge.
  move_host_cursor(std::min<int>(cursor.row, host_rows_ - 1), std::min<int>(cursor.column, host_columns_ - 1));
  drawn_valid_ = true;
  drawn_generation_ = screen_.generation();
  drawn_bells_ = screen_.bell_count();
  console_.flush();
}

void PcScreenRenderer::draw_cell(int row, int column, const PcCell& cell) {
  // Neighbouring cells in a row need no cursor sequence, since writing one leaves the host cursor
  // at the next.
  if (host_row_ != row || host_column_ != column) move_host_cursor(row, column);
  if (host_attribute_ != cell.attribute) {
    console_.write(ansi_attribute(cell.attribute));
    host_attribute_ = cell.attribute;
  }
  console_.write(cp437_utf8(cell.character));
  // After the last column a terminal may wrap on the next byte: always
  // position the cursor again before writing more.
  if (++host_column_ >= host_columns_) host_row_ = -1;
}

void PcScreenRenderer::move_host_cursor(int row, int column) {
  if (host_row_ == row && host_column_ == column) return;
  console_.write(cursor_sequence(row, column));
  host_row_ = row;
  host_column_ = column;
}

// Resets the colours only; the picture and the cursor stay where they are.
void PcScreenRenderer::restore() {
  console_.write("\x1b[0m");
  console_.flush();
}

}  // namespace crate
