// What every fuzz target shares: a check that stops the run whatever the
// build type, a reader that takes choices from the front of the input, and a
// SerialPort that serves the input as the line's bytes and then falls silent.
//
// The harnesses (fuzz/*_harness.h) are header-only so that the libFuzzer
// entry points and tests/fuzz_regression_test.cpp run the very same code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "link/packet.h"
#include "link/parameters.h"
#include "link/serial_port.h"

// An invariant of the code under test. Unlike assert, it holds in every
// build: a broken invariant aborts, which libFuzzer reports as a crash.
#define FUZZ_CHECK(condition) \
  do { \
    if (!(condition)) ::crate::fuzz::check_failed(__FILE__, __LINE__, #condition); \
  } while (false)

namespace crate::fuzz {

[[noreturn]] inline void check_failed(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::abort();
}

// Takes bytes from the front of the fuzz input; past its end every byte is 0.
class InputReader {
 public:
  explicit InputReader(std::span<const std::uint8_t> input) : input_(input) {}

  std::uint8_t byte() { return position_ < input_.size() ? input_[position_++] : 0; }
  // Up to `count` bytes, fewer at the end of the input.
  std::span<const std::uint8_t> bytes(std::size_t count) {
    const std::size_t n = count < remaining() ? count : remaining();
    const auto taken = input_.subspan(position_, n);
    position_ += n;
    return taken;
  }
  std::span<const std::uint8_t> rest() { return bytes(remaining()); }
  std::size_t remaining() const { return input_.size() - position_; }

 private:
  std::span<const std::uint8_t> input_;
  std::size_t position_ = 0;
};

// A line that brings the given bytes, one per read, masked to seven bits as
// the serial line gives them, and then only time-outs. Flushing drops nothing:
// every byte counts as arriving while the program waits, so the input decides
// everything. Each transmission is checked to be one well-formed packet with
// the padding and end of line of the parameters, when they are given.
class FuzzPort final : public SerialPort {
 public:
  explicit FuzzPort(std::span<const std::uint8_t> incoming, const LinkParameters* parameters = nullptr)
      : incoming_(incoming), parameters_(parameters) {}

  void write(std::span<const std::uint8_t> bytes) override {
    ++writes;
    if (parameters_ != nullptr)
      check_frame(bytes, *parameters_, link_ == nullptr ? BLOCK_CHECK_1 : link_->block_check());
    last_write.assign(bytes.begin(), bytes.end());
  }
  // Checks every later transmission against these parameters (nullptr: no
  // check), and against the block check of `link` (nullptr: type 1).
  void check_frames_with(const LinkParameters* parameters, const PacketLink* link = nullptr) {
    parameters_ = parameters;
    link_ = link;
  }
  void flush_input() override { ++flushes; }
  int read_byte_with_timeout(int cycles) override {
    FUZZ_CHECK(cycles >= 0);
    ++reads;
    if (cycles == 0 || position_ >= incoming_.size()) return 0;
    return incoming_[position_++] & 0x7F;
  }

  std::size_t unread() const { return incoming_.size() - position_; }
  // The last byte a read gave, as it was given; 0 before the first.
  int last_byte() const { return position_ == 0 ? 0 : incoming_[position_ - 1] & 0x7F; }
  int byte_before_last() const { return position_ < 2 ? 0 : incoming_[position_ - 2] & 0x7F; }

  int writes = 0;
  int flushes = 0;
  long reads = 0;
  std::vector<std::uint8_t> last_write;

 private:
  // Padding, SOH, LEN, SEQ, TYPE, data, CHECK, EOL: LEN counts what follows
  // it up to the check characters, the data is at most MAX_SEND_DATA, the
  // check (of block_check's type; 1 for a Send-Init) is right.
  static void check_frame(std::span<const std::uint8_t> frame, const LinkParameters& parameters, int block_check) {
    const int pads = parameters.pad_count < 0               ? 0
                     : parameters.pad_count > MAX_PAD_COUNT ? MAX_PAD_COUNT
                                                            : parameters.pad_count;
    const std::size_t soh = static_cast<std::size_t>(pads);
    FUZZ_CHECK(frame.size() >= soh + 6);
    for (std::size_t i = 0; i < soh; ++i) FUZZ_CHECK(frame[i] == parameters.pad_char);
    FUZZ_CHECK(frame[soh] == SOH);
    FUZZ_CHECK(frame.back() == parameters.end_of_line);
    const int len = unchar(frame[soh + 1]);
    const int checked = check_length(block_check, frame[soh + 3]);
    FUZZ_CHECK(len >= 2 + checked && len - 2 - checked <= max_send_data(checked));
    FUZZ_CHECK(frame.size() == soh + 2 + static_cast<std::size_t>(len) + 1);
    FUZZ_CHECK(unchar(frame[soh + 2]) >= 0 && unchar(frame[soh + 2]) < 64);
    const std::size_t check_at = soh + 2 + static_cast<std::size_t>(len - checked);
    BlockCheck check;
    for (std::size_t i = soh + 1; i < check_at; ++i) check.add(frame[i]);
    std::array<std::uint8_t, MAX_CHECK_LENGTH> expected{};
    check.characters(checked, expected);
    for (int i = 0; i < checked; ++i)
      FUZZ_CHECK(frame[check_at + static_cast<std::size_t>(i)] == expected[static_cast<std::size_t>(i)]);
  }

  std::span<const std::uint8_t> incoming_;
  const LinkParameters* parameters_;
  const PacketLink* link_ = nullptr;
  std::size_t position_ = 0;
};

// One packet as the Model 100 sends it (SOH, LEN, SEQ, TYPE, data, CHECK,
// CR), the check computed: lets a harness reach past the check with
// arbitrary contents.
inline void append_frame(std::vector<std::uint8_t>& out, std::uint8_t type, int sequence,
                         std::span<const std::uint8_t> data, int block_check = BLOCK_CHECK_1) {
  const int checked = check_length(block_check, type);
  const std::size_t most = static_cast<std::size_t>(max_send_data(checked));
  const std::size_t length = data.size() < most ? data.size() : most;
  const std::size_t start = out.size();
  out.push_back(SOH);
  out.push_back(tochar(static_cast<int>(length) + 2 + checked));
  out.push_back(tochar(sequence & 63));
  out.push_back(type);
  out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
  BlockCheck check;
  for (std::size_t i = start + 1; i < out.size(); ++i) check.add(out[i]);
  std::array<std::uint8_t, MAX_CHECK_LENGTH> characters{};
  const int n = check.characters(checked, characters);
  out.insert(out.end(), characters.begin(), characters.begin() + n);
  out.push_back('\r');
}

}  // namespace crate::fuzz
