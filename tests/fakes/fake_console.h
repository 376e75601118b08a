// A Console for tests: the keys are typed by the test beforehand (or by a hook
// when the code looks at the keyboard), and every byte written is kept.
//
// Keys are queued as read_key gives them: type("+") queues '+', press(key)
// queues an extended key as 0 and its scan code. With no key left, read_key
// gives ESC (as the host console does at the end of its input) and counts it,
// so a test of a menu cannot hang. With input_ends set, the console also says
// that its input has ended once it has given that ESC, as the host console
// does once its read finds the end.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/pc_key.h"

namespace crate::fakes {

class FakeConsole final : public Console {
 public:
  static constexpr std::uint8_t ESC = 27;

  void write(std::uint8_t byte) override { output += static_cast<char>(byte); }
  void write(std::string_view bytes) override { output += bytes; }
  void flush() override {
    ++flushes;
    flushed_length = output.size();
  }
  bool output_queued() const override { return output.size() > flushed_length; }
  bool key_waiting() override {
    flush();
    ++key_tests;
    if (on_key_test) on_key_test(*this);
    return !keys_.empty();
  }
  std::uint8_t read_key() override {
    flush();
    if (keys_.empty()) {
      ++reads_past_end;
      return ESC;
    }
    const std::uint8_t key = keys_.front();
    keys_.pop_front();
    return key;
  }
  bool input_ended() const override { return input_ends && keys_.empty() && reads_past_end > 0; }

  // Queues the characters as keys.
  void type(std::string_view keys) {
    for (const char c : keys) keys_.push_back(static_cast<std::uint8_t>(c));
  }
  // Queues the bytes as keys, as DOS gives them (0 and a scan code for an
  // extended key).
  void type_bytes(std::initializer_list<std::uint8_t> bytes) { keys_.insert(keys_.end(), bytes.begin(), bytes.end()); }
  void type_bytes(const std::deque<std::uint8_t>& bytes) { keys_.insert(keys_.end(), bytes.begin(), bytes.end()); }
  // Queues one keystroke: its character, or 0 and the scan code for a key
  // without one.
  void press(PcKey key) {
    keys_.push_back(key.character);
    if (key.character == 0) keys_.push_back(key.scan);
  }
  std::size_t keys_left() const { return keys_.size(); }
  // What was written and not yet flushed.
  std::string unflushed() const { return output.substr(flushed_length); }
  // What was flushed since the last call.
  std::string take_flushed() {
    const std::string flushed = output.substr(taken_length_, flushed_length - taken_length_);
    taken_length_ = flushed_length;
    return flushed;
  }

  std::string output;              // every byte written, flushed or not
  std::size_t flushed_length = 0;  // how much of output the last flush sent
  int flushes = 0;
  int key_tests = 0;
  int reads_past_end = 0;
  bool input_ends = false;  // the keys typed are all the input there is
  // Called at every key test, before it looks: may type keys (a key pressed
  // while the program waits).
  std::function<void(FakeConsole&)> on_key_test;

 private:
  std::deque<std::uint8_t> keys_;
  std::size_t taken_length_ = 0;  // how much of output take_flushed gave
};

}  // namespace crate::fakes
