// A SerialPort for tests: incoming bytes are scripted, every transmission and
// every flush is recorded.
//
// Two kinds of input: bytes that are already waiting (arrive), which a flush
// drops unless a transmission went out since the previous flush and they
// came after it, as the port's rule says; and bytes that come in while the
// program reads (incoming, with silence for a read that times out), which
// no flush touches. When nothing is left, every read times out.
#pragma once

#include <array>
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
      waiting_.clear();
    }
    transmitted_ = false;
    stale_ = 0;
  }

  int read_byte_with_timeout(int cycles) override {
    cycles_asked.push_back(cycles);
    if (cycles <= 0) return 0;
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
  std::string events;              // 'W' per write, 'F' per flush, in order
  std::vector<int> next_at_write;  // per write: the next byte to be read then (SILENCE: none)
  std::vector<int> cycles_asked;

 private:
  std::deque<int> waiting_;
  std::deque<int> script_;
  bool transmitted_ = false;
  std::size_t stale_ = 0;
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
