/*
 * Draws the server's screen by writing ANSI escape sequences and text to a Console. The free
 * functions only write; the AnsiServerScreen methods position the cursor, write through them and,
 * for status, notices and connection events, finish with send_to_terminal, which flushes and
 * records the time. That time is shared state: each such flush also holds back the activity
 * letters that follow closely.
 */
#include "core/ansi_screen.h"

#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace crate {

namespace {

void put_sequence(Console& console, char final_character) {
  put_char(console, ESC);
  put_char(console, '[');
  put_char(console, static_cast<std::uint8_t>(final_character));
}

}  // namespace

void put_char(Console& console, std::uint8_t character) { console.write(character & 0x7F); }

void put_text(Console& console, std::string_view text) {
  for (const char c : text) {
    if (c == '\n') console.write('\r');
    console.write(static_cast<std::uint8_t>(c));
  }
}

// Recursion writes the leading digits first: 78 calls itself with 7, which prints '7', then prints
// '8'. Zero still prints one digit.
void put_decimal(Console& console, std::uint16_t value) {
  if (value > 9) put_decimal(console, static_cast<std::uint16_t>(value / 10));
  put_char(console, static_cast<std::uint8_t>('0' + value % 10));
}

void clear_screen(Console& console) {
  // Home must come first, because the J sequence erases only from the cursor to the end of the
  // screen.
  put_sequence(console, 'H');
  put_sequence(console, 'J');
}

void clear_to_end_of_line(Console& console) { put_sequence(console, 'K'); }

void move_cursor(Console& console, std::int16_t row, std::int16_t column) {
  put_char(console, ESC);
  put_char(console, '[');
  put_decimal(console, static_cast<std::uint16_t>(row & 0xFF));
  put_char(console, ';');
  put_decimal(console, static_cast<std::uint16_t>(column & 0xFF));
  put_char(console, 'H');
}

void show_v3_banner(Console& console, std::string_view line_note) {
  clear_screen(console);
  move_cursor(console, BANNER_ROW, 0);
  put_text(console, "CRATE V3.0 for the Model 100\n\n\r");
  put_text(console, line_note.empty() ? "The PC as the disk drive of a TRS-80 Model 100"
                                      : line_note.substr(0, BANNER_LINE_LIMIT));
  put_text(console, "\n\r");
  put_text(console, "Press + or ESC for the File Transfer Utility\n\r");
}

void AnsiServerScreen::show_banner() {
  show_v3_banner(console_, line_note_);
  // The banner has just cleared the screen, so events shown earlier have to be drawn again.
  if (any_connection_event_) draw_connection_events();
}

void AnsiServerScreen::show_connection_event(std::string_view text) {
  connection_events_.add(text);
  any_connection_event_ = true;
  draw_connection_events();
  send_to_terminal();
}

void AnsiServerScreen::draw_connection_events() {
  for (std::size_t i = 0; i < RecentLines::COUNT; ++i) {
    move_cursor(console_, static_cast<std::int16_t>(CONNECTIONS_ROW + static_cast<std::int16_t>(i)), 0);
    put_text(console_, connection_events_.line(i));
    // Clearing after the text removes the tail of a longer event that stood on this row.
    clear_to_end_of_line(console_);
  }
}

void AnsiServerScreen::show_status(std::string_view text) {
  move_cursor(console_, STATUS_ROW, 0);
  put_text(console_, text);
  clear_to_end_of_line(console_);
  send_to_terminal();
}

void AnsiServerScreen::show_notice_line(std::string_view text) {
  move_cursor(console_, NOTICE_ROW, 0);
  // An empty text, or one that starts with a space, just blanks the line.
  if (!text.empty() && text.front() != ' ') put_text(console_, text);
  clear_to_end_of_line(console_);
  send_to_terminal();
}

void AnsiServerScreen::ring_bell() { put_char(console_, BELL); }

void AnsiServerScreen::show_activity(char letter) {
  move_cursor(console_, ACTIVITY_ROW, ACTIVITY_COLUMN);
  put_char(console_, static_cast<std::uint8_t>(letter));
  // Until something has been sent there is no time to compare, so the first letter goes out at
  // once. A held-back letter leaves last_sent_ unchanged, so a steady run of letters cannot
  // postpone the flush indefinitely.
  if (last_sent_ && clock_.now() - *last_sent_ < SCREEN_REFRESH_INTERVAL) return;
  send_to_terminal();
}

void AnsiServerScreen::send_to_terminal() {
  console_.flush();
  last_sent_ = clock_.now();
}

}  // namespace crate
