/*
 * Turns the server's display calls into driver codes. Each area is drawn by moving the cursor to
 * its fixed place first, so areas can be updated in any order; only the bell acts wherever the
 * cursor stands.
 */
#include "v1/v1_server_screen.h"

#include "platform/ascii.h"
#include "v1/terminal_driver.h"

namespace crate {

void V1ServerScreen::show_banner() {
  driver_.term_put_code(TERM_CLEAR_SCREEN);
  driver_.term_put_code(TERM_GOTO, V1_BANNER_ROW, 0);
  driver_.term_put_string(V1_BANNER_TITLE);
  driver_.term_put_string(V1_BANNER_NOTICE_1);
  driver_.term_put_string(V1_BANNER_NOTICE_2);
  // The clear above also wiped the event rows, so a list that already has entries is drawn again.
  if (any_connection_event_) draw_connection_events();
}

void V1ServerScreen::show_connection_event(std::string_view text) {
  connection_events_.add(text);
  any_connection_event_ = true;
  draw_connection_events();
}

void V1ServerScreen::draw_connection_events() {
  for (std::size_t i = 0; i < RecentLines::COUNT; ++i) {
    driver_.term_put_code(TERM_GOTO, static_cast<std::uint8_t>(V1_CONNECTIONS_ROW + i), 0);
    put_padded_line(connection_events_.line(i));
  }
}

void V1ServerScreen::show_status(std::string_view text) {
  driver_.term_put_code(TERM_GOTO, V1_STATUS_ROW, 0);
  put_padded_line(text);
}

void V1ServerScreen::show_notice_line(std::string_view text) {
  driver_.term_put_code(TERM_GOTO, V1_NOTICE_ROW, 0);
  put_padded_line(text);
}

void V1ServerScreen::ring_bell() { driver_.term_put_code(BELL); }

// A status line padded to 80 covers column 78 too, so the letter lasts only until the next
// show_status.
void V1ServerScreen::show_activity(char letter) {
  driver_.term_put_code(TERM_GOTO, V1_STATUS_ROW, V1_ACTIVITY_COLUMN);
  driver_.term_put_code(static_cast<std::uint8_t>(letter));
}

// A 16-byte text such as "Awaiting Command" is followed by 64 blanks, which erase what a longer
// text left behind.
void V1ServerScreen::put_padded_line(std::string_view text) {
  for (const char c : text) driver_.term_put_code(static_cast<std::uint8_t>(c));
  for (std::size_t written = text.size(); written < LINE_WIDTH; ++written) driver_.term_put_code(' ');
}

}  // namespace crate
