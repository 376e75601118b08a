// The screen and keyboard of the V1.0 File Transfer Utility: the shared
// dialogue's operations carried out through the terminal-definition driver.
//
// Texts go out with term_put_string, as they are (no CR is added before a
// LF); single characters and the cursor step with term_put_code; keys come
// through the driver's key map, so the Cursor-left key reads as TERM_LEFT
// (133). The driver's keyboard draws the screen before it waits for a key;
// the same keyboard tells when its input has ended.
#pragma once

#include <cstdint>
#include <string_view>

#include "utility/utility_screen.h"

namespace crate {

class PcKeyboard;
class TerminalDriver;

class V1UtilityScreen final : public UtilityScreen {
 public:
  V1UtilityScreen(TerminalDriver& driver, const PcKeyboard& keyboard) : driver_(driver), keyboard_(keyboard) {}

  // TERM_CLEAR_SCREEN.
  void clear_screen() override;
  // TERM_GOTO with the row and the column (their low 8 bits).
  void move_cursor(int row, int column) override;
  void put_text(std::string_view text) override;
  void put_char(std::uint8_t character) override;
  // TERM_LEFT.
  void cursor_left() override;
  // term_read_key: 0..255.
  std::uint8_t read_key() override;
  bool input_ended() const override;

 private:
  TerminalDriver& driver_;
  const PcKeyboard& keyboard_;
};

}  // namespace crate
