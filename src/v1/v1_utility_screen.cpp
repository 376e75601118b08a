/*
 * Forwards the utility dialogue's operations to the terminal driver, and asks the keyboard
 * directly only whether input has ended.
 */
#include "v1/v1_utility_screen.h"

#include "v1/pc_keyboard.h"
#include "v1/terminal_driver.h"

namespace crate {

void V1UtilityScreen::clear_screen() { driver_.term_put_code(TERM_CLEAR_SCREEN); }

// The driver takes byte arguments, so higher bits are dropped: row 300 becomes 44.
void V1UtilityScreen::move_cursor(int row, int column) {
  driver_.term_put_code(TERM_GOTO, static_cast<std::uint8_t>(row & 0xFF), static_cast<std::uint8_t>(column & 0xFF));
}

void V1UtilityScreen::put_text(std::string_view text) { driver_.term_put_string(text); }

// A code that takes arguments gets zeros here.
void V1UtilityScreen::put_char(std::uint8_t character) { driver_.term_put_code(character); }

void V1UtilityScreen::cursor_left() { driver_.term_put_code(TERM_LEFT); }

std::uint8_t V1UtilityScreen::read_key() { return static_cast<std::uint8_t>(driver_.term_read_key() & 0xFF); }

bool V1UtilityScreen::input_ended() const { return keyboard_.input_ended(); }

}  // namespace crate
