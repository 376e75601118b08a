#include "v1/pc_keyboard_console.h"

#include "platform/console.h"
#include "platform/key_decoder.h"

namespace crate {

namespace {

// DOS gives a key without a character as this byte and then its scan code.
constexpr std::uint8_t EXTENDED_KEY = 0;

}  // namespace

ConsoleKeyboard::ConsoleKeyboard(Console& console, std::function<void()> before_wait)
    : console_(console), before_wait_(std::move(before_wait)) {}

PcKey ConsoleKeyboard::read_key() {
  if (before_wait_) before_wait_();
  const std::uint8_t byte = console_.read_key();
  if (byte == EXTENDED_KEY) return PcKey{0, console_.read_key()};
  return pc_key_of_byte(byte);
}

bool ConsoleKeyboard::key_waiting() { return console_.key_waiting(); }

bool ConsoleKeyboard::input_ended() const { return console_.input_ended(); }

void ConsoleKeyboard::discard_keys() {
  while (console_.key_waiting()) console_.read_key();
}

}  // namespace crate
