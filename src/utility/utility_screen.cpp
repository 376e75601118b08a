/*
 * Hands the dialogue's output straight to the console's ANSI helpers and keeps no state besides
 * the borrowed console.
 */
#include "utility/utility_screen.h"

#include "core/ansi_screen.h"
#include "platform/console.h"

namespace crate {

namespace {
constexpr std::uint8_t EXTENDED_KEY = 0;
constexpr std::string_view CURSOR_LEFT = "\x1b[D";
}  // namespace

void AnsiUtilityScreen::clear_screen() { crate::clear_screen(console_); }

void AnsiUtilityScreen::move_cursor(int row, int column) {
  crate::move_cursor(console_, static_cast<std::int16_t>(row), static_cast<std::int16_t>(column));
}

void AnsiUtilityScreen::put_text(std::string_view text) { crate::put_text(console_, text); }

void AnsiUtilityScreen::put_char(std::uint8_t character) { crate::put_char(console_, character); }

void AnsiUtilityScreen::cursor_left() { crate::put_text(console_, CURSOR_LEFT); }

std::uint8_t AnsiUtilityScreen::read_key() {
  const std::uint8_t key = console_.read_key();
  // The scan code is read and dropped here; left waiting, it would come back as the next key:
  // Cursor-left (0, then 75) would read as 'K'.
  if (key == EXTENDED_KEY) (void)console_.read_key();
  return key;
}

bool AnsiUtilityScreen::input_ended() const { return console_.input_ended(); }

}  // namespace crate
