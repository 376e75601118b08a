#include "link/polled_port.h"

#include "platform/console.h"
#include "platform/serial_line.h"

namespace crate {

PolledPort::PolledPort(SerialLine& line, Console& console, std::chrono::milliseconds cycle)
    : line_(line), console_(&console), cycle_(cycle) {}

PolledPort::PolledPort(SerialLine& line, std::chrono::milliseconds cycle)
    : line_(line), console_(nullptr), cycle_(cycle) {}

void PolledPort::write(std::span<const std::uint8_t> bytes) {
  line_.discard_input();
  line_.write(bytes);
  transmitted_since_flush_ = true;
}

void PolledPort::flush_input() {
  // Input from before the last transmission went at that transmission; what
  // came since may already be the answer.
  if (!transmitted_since_flush_) line_.discard_before_mark();
  transmitted_since_flush_ = false;
}

void PolledPort::drop_input() {
  line_.discard_input();
  transmitted_since_flush_ = false;
}

void PolledPort::wait_for_input(bool input_counts) { line_.wait_for_input(input_counts); }

bool PolledPort::line_lost() { return line_.lost(); }

std::string PolledPort::line_lost_reason() { return line_.lost_reason(); }

bool PolledPort::line_can_come_back() { return line_.can_come_back(); }

bool PolledPort::reopen_line(std::chrono::milliseconds wait) {
  transmitted_since_flush_ = false;
  return line_.reopen(wait);
}

std::optional<std::uint8_t> PolledPort::wait_one_cycle() {
  if (console_ == nullptr || !console_->output_queued() || cycle_ <= SCREEN_REFRESH_INTERVAL) {
    return line_.read_byte(cycle_);
  }
  // On a busy line the next byte comes first; the screen goes when it does not.
  if (const auto byte = line_.read_byte(SCREEN_REFRESH_INTERVAL)) return byte;
  console_->flush();
  return line_.read_byte(cycle_ - SCREEN_REFRESH_INTERVAL);
}

std::span<const std::uint8_t> PolledPort::waiting() { return line_.buffered(); }

void PolledPort::take(std::size_t count) { line_.take_buffered(count); }

int PolledPort::read_byte_with_timeout(int cycles) {
  for (int cycle = 0; cycle < cycles; ++cycle) {
    // A lost line brings nothing: the wait ends at once.
    if (line_.lost()) return 0;
    if (const auto byte = wait_one_cycle()) return *byte & 0x7F;
    line_.deliver_events();
    // The key is left waiting for the command loop.
    if (console_ != nullptr && console_->key_waiting()) return 0;
  }
  return 0;
}

}  // namespace crate
