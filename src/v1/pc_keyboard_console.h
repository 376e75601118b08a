// The BIOS keyboard of the V1.0 program over the console: each key that the
// console gives (its escape sequences already decoded into DOS keystrokes)
// comes back with the character and the PC scan code that the BIOS gives.
//
// Before every wait for a key it calls a hook, so that the emulated screen is
// drawn before the program waits. Not safe for use from more than one thread.
#pragma once

#include <functional>
#include <utility>

#include "v1/pc_keyboard.h"

namespace crate {

class Console;

class ConsoleKeyboard final : public PcKeyboard {
 public:
  explicit ConsoleKeyboard(Console& console, std::function<void()> before_wait = {});

  // A DOS extended key (0, then its scan code) gives {0, scan}; any other
  // byte gives the PC keystroke of that byte (pc_key_of_byte).
  PcKey read_key() override;
  bool key_waiting() override;
  // Reads and drops every key waiting at the console.
  void discard_keys() override;
  bool input_ended() const override;

  void set_before_wait(std::function<void()> before_wait) { before_wait_ = std::move(before_wait); }

 private:
  Console& console_;
  std::function<void()> before_wait_;
};

}  // namespace crate
