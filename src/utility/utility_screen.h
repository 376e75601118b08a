// The screen and keyboard of the File Transfer Utility. The V3.0 utility
// writes to the DOS console with ANSI sequences (AnsiUtilityScreen); the V1.0
// one goes through its terminal-definition driver, which plugs in here with
// the same operations.
#pragma once

#include <cstdint>
#include <string_view>

namespace crate {

class Console;

class UtilityScreen {
 public:
  virtual ~UtilityScreen() = default;

  virtual void clear_screen() = 0;
  virtual void move_cursor(int row, int column) = 0;
  // A text as the dialogue quotes it (V3.0 writes a CR before every LF).
  virtual void put_text(std::string_view text) = 0;
  // One character: the echo of a key, the bell inside the line entry.
  virtual void put_char(std::uint8_t character) = 0;
  // Moves the cursor one column left.
  virtual void cursor_left() = 0;
  // Waits for one key, without echo; what is written is on the screen first.
  virtual std::uint8_t read_key() = 0;
  // True once the keyboard's input has ended: read_key gives ESC from then
  // on, and no one is there to choose.
  virtual bool input_ended() const = 0;
};

// The V3.0 screen. A key without a character (an arrow, a function key),
// which DOS gives as 0 and then its scan code, reads as the one key 0: it
// fits no question, so its scan code is never taken for a letter.
class AnsiUtilityScreen final : public UtilityScreen {
 public:
  explicit AnsiUtilityScreen(Console& console) : console_(console) {}

  void clear_screen() override;
  void move_cursor(int row, int column) override;
  void put_text(std::string_view text) override;
  void put_char(std::uint8_t character) override;
  void cursor_left() override;
  std::uint8_t read_key() override;
  bool input_ended() const override;

 private:
  Console& console_;
};

}  // namespace crate
