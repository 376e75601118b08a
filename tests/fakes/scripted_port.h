// A SerialPort for tests: incoming bytes are scripted, every transmission and
// every flush is recorded.
//
// Two kinds of input: bytes that are already waiting (arrive), which a flush
// drops as the port's rule says (unless a transmission went out since the
// previous flush and they came after it; and then up to the first mark,
// SOH, which stays with all after it); and bytes that come in while the
// program reads (incoming, with silence for a read that times out), which
// no flush touches. When nothing is left, every read times out.
//
// The line's life is scripted too: lose() makes the line lost (nothing
// waiting or to come is read any more), and the reopen_tries-th reopen_line
// brings it back (0: never).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/packet.h"
#include "link/serial_port.h"

namespace crate::fakes {

class ScriptedPort final : public SerialPort {
 public:
  static constexpr int SILENCE = -1;

  void arrive(std::span<const std::uint8_t> bytes) { waiting_.insert(waiting_.end(), bytes.begin(), bytes.end()); }
  void arrive(std::initializer_list<std::uint8_t> bytes) { arrive(std::span(bytes.begin(), bytes.size())); }
  void incoming(std::span<const std::uint8_t> bytes) { script_.insert(script_.end(), bytes.begin(), bytes.end()); }
  void incoming(std::initializer_list<std::uint8_t> bytes) { incoming(std::span(bytes.begin(), bytes.size())); }
  void silence(int reads = 1) { script_.insert(script_.end(), static_cast<std::size_t>(reads), SILENCE); }

  void write(std::span<const std::uint8_t> bytes) override {
    writes.emplace_back(bytes.begin(), bytes.end());
    next_at_write.push_back(waiting_.empty() ? (script_.empty() ? SILENCE : script_.front()) : waiting_.front());
    events += 'W';
    transmitted_ = true;
    stale_ = waiting_.size();
  }

  void flush_input() override {
    events += 'F';
    if (transmitted_) {
      waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(stale_));
    } else {
      while (!waiting_.empty() && waiting_.front() != SOH) waiting_.pop_front();
    }
    transmitted_ = false;
    stale_ = 0;
  }

  void drop_input() override {
    events += 'X';
    waiting_.clear();
    transmitted_ = false;
    stale_ = 0;
  }

  void wait_for_input(bool input_counts) override {
    events += input_counts ? 'I' : 'L';
    if (++input_waits == lose_at_input_wait) lose("hang-up");
  }

  void lose(std::string reason, bool comes_back = true, int reopen_tries = 1) {
    lost_reason_ = std::move(reason);
    comes_back_ = comes_back;
    reopen_tries_ = reopen_tries;
    waiting_.clear();
    script_.clear();
  }
  bool line_lost() override { return !lost_reason_.empty(); }
  std::string line_lost_reason() override { return lost_reason_; }
  bool line_can_come_back() override { return comes_back_; }
  bool reopen_line(std::chrono::milliseconds wait) override {
    reopen_waits.push_back(wait);
    if (lost_reason_.empty()) return true;
    if (reopen_tries_ <= 0 || --reopen_tries_ > 0) return false;
    lost_reason_.clear();
    return true;
  }

  int read_byte_with_timeout(int cycles) override {
    cycles_asked.push_back(cycles);
    if (cycles <= 0 || line_lost()) return 0;
    if (!waiting_.empty()) {
      const int byte = waiting_.front();
      waiting_.pop_front();
      return byte;
    }
    if (script_.empty()) return 0;
    const int byte = script_.front();
    script_.pop_front();
    return byte == SILENCE ? 0 : byte;
  }

  // Everything sent, all transmissions one after the other.
  std::vector<std::uint8_t> sent() const {
    std::vector<std::uint8_t> all;
    for (const auto& w : writes) all.insert(all.end(), w.begin(), w.end());
    return all;
  }
  // Bytes of the script not yet read.
  std::size_t unread() const { return waiting_.size() + script_.size(); }

  std::vector<std::vector<std::uint8_t>> writes;
  // 'W' per write, 'F' per flush, 'X' per drop_input, 'I' per wait for
  // input ('L' for one for the loss alone), in order.
  std::string events;
  std::vector<int> next_at_write;  // per write: the next byte to be read then (SILENCE: none)
  std::vector<int> cycles_asked;
  int input_waits = 0;
  int lose_at_input_wait = 0;  // the wait for input that loses the line (0: none)
  std::vector<std::chrono::milliseconds> reopen_waits;

 private:
  std::deque<int> waiting_;
  std::deque<int> script_;
  bool transmitted_ = false;
  std::size_t stale_ = 0;
  std::string lost_reason_;  // empty: not lost
  bool comes_back_ = false;
  int reopen_tries_ = 0;
};

// One packet as it travels with no padding and a carriage return as EOL:
// SOH, LEN, SEQ, TYPE, data, CHECK, EOL.
inline std::vector<std::uint8_t> kermit_frame(char type, int sequence, std::span<const std::uint8_t> data,
                                              std::uint8_t end_of_line = 13, int block_check = BLOCK_CHECK_1) {
  const int checked = check_length(block_check, type);
  std::vector<std::uint8_t> f;
  f.reserve(data.size() + 8);
  f.push_back(SOH);
  f.push_back(tochar(static_cast<int>(data.size()) + 2 + checked));
  f.push_back(tochar(sequence));
  f.push_back(static_cast<std::uint8_t>(type));
  for (const std::uint8_t byte : data) f.push_back(byte);  // byte by byte: g++ 12 misjudges a range insert here
  BlockCheck check;
  for (std::size_t i = 1; i < f.size(); ++i) check.add(f[i]);
  std::array<std::uint8_t, MAX_CHECK_LENGTH> characters{};
  for (int i = 0; i < check.characters(checked, characters); ++i) f.push_back(characters[static_cast<std::size_t>(i)]);
  f.push_back(end_of_line);
  return f;
}

inline std::vector<std::uint8_t> kermit_frame(char type, int sequence, std::string_view data = {},
                                              std::uint8_t end_of_line = 13, int block_check = BLOCK_CHECK_1) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  return kermit_frame(type, sequence, std::span<const std::uint8_t>(p, data.size()), end_of_line, block_check);
}

// The same under block check `block_check`, with a carriage return as EOL.
inline std::vector<std::uint8_t> checked_frame(char type, int sequence, int block_check, std::string_view data = {}) {
  return kermit_frame(type, sequence, data, 13, block_check);
}

}  // namespace crate::fakes
