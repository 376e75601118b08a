#include "platform/pc_keyboard_console.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "platform/console.h"

namespace crate {
namespace {

// A console whose keys are scripted as the bytes DOS would give.
class ScriptedConsole final : public Console {
 public:
  void write(std::uint8_t) override {}
  void write(std::string_view) override {}
  void flush() override {}
  bool key_waiting() override { return !keys.empty(); }
  std::uint8_t read_key() override {
    if (keys.empty()) return 27;
    const std::uint8_t key = keys.front();
    keys.pop_front();
    return key;
  }

  std::deque<std::uint8_t> keys;
};

class ConsoleKeyboardTest : public ::testing::Test {
 protected:
  ScriptedConsole console;
  int waits = 0;
  ConsoleKeyboard keyboard{console, [this] { ++waits; }};
};

TEST_F(ConsoleKeyboardTest, KeysComeWithTheirPcScanCodes) {
  const struct {
    std::deque<std::uint8_t> bytes;
    PcKey key;
  } cases[] = {
      {{'a'}, {'a', 30}},       {{'A'}, {'A', 30}},    {{'1'}, {'1', 2}},
      {{13}, {13, 28}},         {{27}, {27, 1}},       {{' '}, {' ', 57}},
      {{0, 59}, {0, 59}},       // F1
      {{0, 75}, {0, 75}},       // Left
      {{0, 83}, {0, 83}},       // Del
      {{0, 0}, {0, 0}},         // a character from outside ASCII
      {{0xB4}, {0, 0}},         // a byte from 128 up, never folded to '4'
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.bytes.back()));
    console.keys = c.bytes;
    const PcKey key = keyboard.read_key();
    EXPECT_EQ(key.character, c.key.character);
    EXPECT_EQ(key.scan, c.key.scan);
    EXPECT_TRUE(console.keys.empty());
  }
}

TEST_F(ConsoleKeyboardTest, HookRunsBeforeEveryWait) {
  console.keys = {'x', 0, 72};
  keyboard.read_key();
  keyboard.read_key();
  EXPECT_EQ(waits, 2);
}

TEST_F(ConsoleKeyboardTest, DiscardDropsEveryWaitingKey) {
  console.keys = {'a', 0, 59, 'b'};
  EXPECT_TRUE(keyboard.key_waiting());
  keyboard.discard_keys();
  EXPECT_FALSE(keyboard.key_waiting());
  EXPECT_TRUE(console.keys.empty());
  keyboard.discard_keys();  // nothing waiting: nothing read
}

}  // namespace
}  // namespace crate
