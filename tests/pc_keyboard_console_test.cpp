/*
 * Checks how the bytes that a DOS console gives for a key become a PC key of character and scan
 * code. Plain characters get their scan code from the keyboard layout, while a leading 0 announces
 * a second byte that is the scan code itself. The fixture counts calls of the hook that the
 * keyboard runs before it waits.
 */
#include "v1/pc_keyboard_console.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "fakes/fake_console.h"

namespace crate {
namespace {

class ConsoleKeyboardTest : public ::testing::Test {
 protected:
  fakes::FakeConsole console;  // keys typed as the bytes DOS would give
  int waits = 0;
  ConsoleKeyboard keyboard{console, [this] { ++waits; }};
};

TEST_F(ConsoleKeyboardTest, KeysComeWithTheirPcScanCodes) {
  // Letter case changes the character but not the scan code: 'a' and 'A' both give 30, since they
  // share a key.
  const struct {
    std::deque<std::uint8_t> bytes;
    PcKey key;
  } cases[] = {
      {{'a'}, {'a', 30}},  {{'A'}, {'A', 30}}, {{'1'}, {'1', 2}},  {{13}, {13, 28}},
      {{27}, {27, 1}},     {{' '}, {' ', 57}}, {{0, 59}, {0, 59}},  // F1
      {{0, 75}, {0, 75}},                                           // Left
      {{0, 83}, {0, 83}},                                           // Del
      {{0, 0}, {0, 0}},                                             // a character from outside ASCII
      {{0xE1}, {0xE1, 0}},                                          // a lone byte from 128 up, as it came
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.bytes.back()));
    console.type_bytes(c.bytes);
    const PcKey key = keyboard.read_key();
    EXPECT_EQ(key.character, c.key.character);
    EXPECT_EQ(key.scan, c.key.scan);
    EXPECT_EQ(console.keys_left(), 0u);
  }
}

TEST_F(ConsoleKeyboardTest, HookRunsBeforeEveryWait) {
  // Three bytes but two keys: 0 and 72 form one, so the hook runs once per key and not once per
  // byte.
  console.type_bytes({'x', 0, 72});
  keyboard.read_key();
  keyboard.read_key();
  EXPECT_EQ(waits, 2);
}

TEST_F(ConsoleKeyboardTest, DiscardDropsEveryWaitingKey) {
  // The pair 0, 59 has to go as a whole; a leftover 59 would later read as the character ';'.
  console.type_bytes({'a', 0, 59, 'b'});
  EXPECT_TRUE(keyboard.key_waiting());
  keyboard.discard_keys();
  EXPECT_FALSE(keyboard.key_waiting());
  EXPECT_EQ(console.keys_left(), 0u);
  keyboard.discard_keys();  // nothing waiting: nothing read
}

}  // namespace
}  // namespace crate
