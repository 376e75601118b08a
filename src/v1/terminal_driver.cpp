/*
 * Turns a stream of bytes into actions on the text screen, and key presses into key codes. Bytes
 * below 128 are drawn, while higher ones move the cursor, clear, choose an attribute or make the
 * next byte literal. The current attribute, the screen limits and the literal flag live in state_,
 * which term_init sets up, so it or term_load comes before any output. term_put_string feeds
 * term_put_code, whose result says how many bytes each code used.
 */
#include "v1/terminal_driver.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/files.h"
#include "v1/pc_keyboard.h"
#include "v1/pc_text_screen.h"

namespace crate {

namespace {

constexpr std::uint8_t BLANK = ' ';
constexpr std::uint8_t OFF_SCREEN = 255;  // 0 - 1 in 8 bits
constexpr std::uint8_t SEVEN_BITS = 0x7F;
constexpr std::uint8_t FIRST_CODE = 128;

}  // namespace

TerminalDriver::TerminalDriver(PcTextScreen& screen, PcKeyboard& keyboard, Files& files)
    : screen_(screen), keyboard_(keyboard), files_(files) {}

int TerminalDriver::term_load(std::string_view name) {
  // The name ends at its first NUL, if it has one. An empty name reads no file and only
  // initialises again with the definition in place.
  name = name.substr(0, name.find('\0'));
  if (!name.empty()) {
    const FileHandle file = files_.open_read(name);
    if (file == NO_FILE) return -1;
    // Read aside so that a short file leaves the definition as it was.
    TerminalDefinition loaded;
    const int count = read_up_to(files_, file, loaded.bytes);
    static_cast<void>(files_.close(file));
    if (count < TERMINAL_DEFINITION_SIZE) return -1;
    definition_ = loaded;
  }
  term_init();
  return 0;
}

void TerminalDriver::term_init() {
  // Must be off before the clear at the end, or that code would be drawn as a character.
  state_.literal_next = false;
  const std::uint8_t columns = screen_.video_mode().columns;
  // 80 columns make the last column 79.
  state_.last_column = static_cast<std::uint8_t>(columns - 1);
  state_.last_row = TERM_LAST_ROW;
  state_.normal_attribute = NORMAL_ATTRIBUTE;
  state_.reverse_attribute = REVERSE_ATTRIBUTE;
  state_.blink_attribute = BLINK_ATTRIBUTE;
  state_.blink_reverse_attribute = BLINK_REVERSE_ATTRIBUTE;
  state_.attribute = NORMAL_ATTRIBUTE;
  state_.window_top = 0;
  state_.window_left = 0;
  // These entries replace whatever a loaded definition held in the same places.
  for (int entry = 0; entry < KEY_MAP_BUILT_IN; ++entry) {
    definition_.set_key(entry, BUILT_IN_KEYS[static_cast<std::size_t>(entry)]);
  }
  definition_.bytes[DEFINITION_CLEARED_OFFSET] = 0;
  definition_.rows() = TERM_SCREEN_ROWS;
  definition_.columns() = columns;
  state_.teletype_colour = NORMAL_ATTRIBUTE;
  term_set_pending_key(0);
  // Comes last because the clear uses the window, limits and attribute set above.
  term_put_code(TERM_CLEAR_SCREEN);
}

int TerminalDriver::term_read_key() {
  // A pending key is returned as it stands, without the key map, and is used up by this.
  if (state_.pending_key != 0) {
    const int key = state_.pending_key;
    state_.pending_key = 0;
    return key;
  }
  const PcKey key = keyboard_.read_key();
  // The top bit is dropped first, so 0xE1 reads as 0x61. Printable values return at once; a
  // character of 0 is replaced by its scan code. Control characters and scan codes are then looked
  // up in the key map.
  std::uint8_t value = key.character & SEVEN_BITS;
  if (value >= FIRST_PRINTABLE) return value;
  if (value == 0) value = key.scan;
  // The first matching entry wins: entry 3 gives TERM_KEY_BASE + 3. A value with no entry is
  // returned unchanged.
  for (int entry = 0; entry < KEY_MAP_SIZE; ++entry) {
    if (definition_.key_map(entry).key == value) return TERM_KEY_BASE + entry;
  }
  return value;
}

void TerminalDriver::term_set_pending_key(std::uint8_t key) {
  if (key == 0) keyboard_.discard_keys();
  state_.pending_key = key;
}

int TerminalDriver::term_put_code(std::uint8_t code, std::uint8_t first, std::uint8_t second) {
  // After TERM_LITERAL the next byte is drawn whatever its value, so codes from 128 up can appear
  // as glyphs. The flag covers that one byte.
  if (state_.literal_next || code < FIRST_CODE) {
    state_.literal_next = false;
    put_plain_character(code);
    return 1;
  }
  const CursorPosition cursor = screen_.cursor(state_.active_page);
  const std::uint8_t row = cursor.row;
  const std::uint8_t column = cursor.column;
  switch (code) {
    case TERM_CLEAR_SCREEN:
      screen_.scroll_up(0, CursorPosition{state_.window_top, state_.window_left},
                        CursorPosition{state_.last_row, state_.last_column}, state_.attribute);
      move_cursor_if_on_screen(0, 0);
      return 1;
    case TERM_HOME: move_cursor_if_on_screen(0, 0); return 1;
    // From row 0 this wraps to 255, which move_cursor_if_on_screen refuses, so the cursor stays
    // where it is.
    case TERM_UP: move_cursor_if_on_screen(static_cast<std::uint8_t>(row - 1), column); return 1;
    case TERM_DOWN: move_cursor_if_on_screen(static_cast<std::uint8_t>(row + 1), column); return 1;
    case TERM_RIGHT: move_cursor_if_on_screen(row, static_cast<std::uint8_t>(column + 1)); return 1;
    case TERM_LEFT: move_cursor_if_on_screen(row, static_cast<std::uint8_t>(column - 1)); return 1;
    // The code, row and column count as three bytes even when the position is refused, so the
    // arguments are never drawn as text.
    case TERM_GOTO: move_cursor_if_on_screen(first, second); return 3;
    case TERM_GOTO_ROW: move_cursor_if_on_screen(first, 0); return 2;
    // Blanks from the cursor to the end of its row: at column 70 with last_column 79, 10 cells.
    case TERM_CLEAR_LINE:
      // A cursor right of last_column (a narrower mode set behind the
      // driver's back) blanks nothing rather than a huge count.
      screen_.write_char_attribute(state_.active_page, BLANK, state_.attribute,
                                   std::max(0, state_.last_column - column + 1));
      return 1;
    case TERM_CLEAR_REST: clear_rest(row, column); return 1;
    case TERM_NORMAL: select_attribute(state_.normal_attribute); return 1;
    case TERM_REVERSE: select_attribute(state_.reverse_attribute); return 1;
    case TERM_BLINK: select_attribute(state_.blink_attribute); return 1;
    case TERM_BLINK_REVERSE: select_attribute(state_.blink_reverse_attribute); return 1;
    case TERM_LITERAL: state_.literal_next = true; return 1;
    default: return 0;
  }
}

int TerminalDriver::term_put_string(std::string_view text) {
  std::size_t p = 0;
  // Reads 0 past the end, so a code whose arguments are cut off gets zeros for them.
  const auto byte_at = [&text](std::size_t place) {
    return place < text.size() ? static_cast<std::uint8_t>(text[place]) : std::uint8_t{0};
  };
  while (p < text.size() && text[p] != '\0') {
    const int consumed = term_put_code(byte_at(p), byte_at(p + 1), byte_at(p + 2));
    // An unknown code reports 0 bytes; stepping at least one skips it and keeps the loop from
    // standing still.
    p += static_cast<std::size_t>(std::max(consumed, 1));
  }
  // A cut-off code can carry p past the end: TERM_GOTO and one argument as the whole text make p
  // 3, and the result is 2.
  return static_cast<int>(std::min(p, text.size()));
}

void TerminalDriver::term_clear_screen() { term_put_code(TERM_CLEAR_SCREEN); }

void TerminalDriver::put_plain_character(std::uint8_t character) {
  // Teletype output keeps the attribute of the cell, so the blank puts the current attribute there
  // first, without moving the cursor.
  screen_.write_char_attribute(state_.active_page, BLANK, state_.attribute, 1);
  screen_.teletype(state_.active_page, character, state_.teletype_colour);
}

void TerminalDriver::clear_rest(std::uint8_t row, std::uint8_t column) {
  int c = column;
  for (int r = row; r <= state_.last_row; ++r) {
    // write_char_attribute starts at the cursor, so each row needs the cursor placed first.
    // Starting at column 70 with last_column 79, the first row gets 10 blanks and each later one
    // 80.
    screen_.set_cursor(state_.active_page, CursorPosition{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(c)});
    screen_.write_char_attribute(state_.active_page, BLANK, state_.attribute, std::max(0, state_.last_column - c + 1));
    c = 0;
  }
}

void TerminalDriver::move_cursor_if_on_screen(std::uint8_t row, std::uint8_t column) {
  // 255 is what a step back from row or column 0 becomes in 8 bits.
  if (row == OFF_SCREEN || column == OFF_SCREEN) return;
  if (row > state_.last_row || column > state_.last_column) return;
  screen_.set_cursor(state_.active_page, CursorPosition{row, column});
}

void TerminalDriver::select_attribute(std::uint8_t attribute) {
  // Cells already drawn keep their attribute; later characters and clears use this one.
  state_.attribute = attribute;
  state_.teletype_colour = state_.attribute;
}

}  // namespace crate
