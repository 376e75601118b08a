// The V3.0 server's port: a polled serial line whose byte wait runs in cycles
// and ends early, at the end of a cycle, when a key is waiting at the PC.
// What the screen holds back is sent once the line has been quiet for
// SCREEN_REFRESH_INTERVAL, so that it never stays behind a wait.
//
// It also keeps the rule for dropping pending input: input is discarded just
// before each transmission, and a flush right after a transmission drops
// nothing, so that a reply arriving within microseconds of the packet it
// answers is not lost; a flush with no transmission since the previous flush
// drops what waits before the first mark (SOH), so that a request whose start
// has come is kept. A lost line gives no byte, at once. The line and the
// console stay owned by the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "link/serial_port.h"

namespace crate {

inline constexpr std::chrono::milliseconds POLL_CYCLE{1000};  // one cycle of the byte wait

class PolledPort final : public SerialPort {
 public:
  // The V3.0 port: the wait looks at the console's key test after each cycle.
  PolledPort(SerialLine& line, Console& console, std::chrono::milliseconds cycle = POLL_CYCLE);
  // A port with no keyboard to look at (the m100 client).
  explicit PolledPort(SerialLine& line, std::chrono::milliseconds cycle = POLL_CYCLE);

  // Discards pending input, then sends the bytes in one line write.
  void write(std::span<const std::uint8_t> bytes) override;
  // Drops what waits before the first mark, unless a transmission went out
  // since the last flush (what came after it is an answer and is kept).
  void flush_input() override;
  // Waits up to `cycles` cycles for a byte; gives it (1..127), or 0 for none,
  // a NUL, or a key waiting at the end of a cycle. 0 or fewer cycles: no wait.
  int read_byte_with_timeout(int cycles) override;
  // What the line holds already received.
  std::span<const std::uint8_t> waiting() override;
  void take(std::size_t count) override;

  void drop_input() override;
  void wait_for_input(bool input_counts) override;
  bool line_lost() override;
  std::string line_lost_reason() override;
  bool line_can_come_back() override;
  bool reopen_line(std::chrono::milliseconds wait) override;

 private:
  // One cycle's wait for a byte.
  std::optional<std::uint8_t> wait_one_cycle();

  SerialLine& line_;
  Console* console_;
  std::chrono::milliseconds cycle_;
  bool transmitted_since_flush_ = false;
};

}  // namespace crate
