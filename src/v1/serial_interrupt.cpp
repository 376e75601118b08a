/*
 * Receives from the serial line on a thread of its own and sends on the caller's thread, one byte
 * at a time, once the modem lines allow it. Received bytes go through the ring, and a condition
 * variable wakes a caller waiting for one. RingPort joins both directions and remembers whether it
 * has transmitted since the last flush, which decides what the next flush drops. The driver must
 * be opened before bytes can arrive, and a lost line is reopened with the reader stopped.
 */
#include "v1/serial_interrupt.h"

#include "platform/clock.h"

namespace crate {

namespace {

constexpr std::uint8_t SEVEN_BITS = 0x7F;

}  // namespace

RingReader::RingReader(SerialLine& line, RingBuffer& ring, std::chrono::milliseconds poll)
    : line_(line), ring_(ring), poll_(poll) {}

RingReader::~RingReader() { stop(); }

void RingReader::start() {
  // stop() joins the thread, which makes it unjoinable again, so a stopped reader can be started
  // anew.
  if (thread_.joinable()) return;
  stop_.store(false, std::memory_order_release);
  // Set before the thread exists, so a wait_for_data right after start() does not take the reader
  // for stopped.
  active_.store(true, std::memory_order_release);
  thread_ = std::thread([this] { serial_receive_interrupt(); });
}

void RingReader::stop() {
  if (!thread_.joinable()) return;
  stop_.store(true, std::memory_order_release);
  thread_.join();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    active_.store(false, std::memory_order_release);
  }
  data_arrived_.notify_all();
}

bool RingReader::wait_for_data(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  data_arrived_.wait_until(lock, deadline, [this] { return !ring_empty(ring_) || !running() || line_.lost(); });
  // The wait also ends on the deadline, a stop or a lost line, so the ring alone decides the
  // result.
  return !ring_empty(ring_);
}

void RingReader::serial_receive_interrupt() {
  while (!stop_.load(std::memory_order_acquire)) {
    const std::optional<std::uint8_t> byte = line_.read_byte(poll_);
    if (!byte) {
      // A waiter learns of a lost line at once.
      if (line_.lost()) {
        { const std::lock_guard<std::mutex> lock(mutex_); }
        data_arrived_.notify_all();
      }
      continue;
    }
    // The line gives 7-bit bytes; masking again keeps NO_DATA out of the ring.
    if (!ring_put(ring_, static_cast<std::uint8_t>(*byte & SEVEN_BITS))) {
      dropped_.fetch_add(1, std::memory_order_acq_rel);
    }
    // Counts dropped bytes too.
    received_.fetch_add(1, std::memory_order_acq_rel);
    // Taking the lock orders the store before a waiter's look at the ring,
    // so a wake-up is never lost.
    { const std::lock_guard<std::mutex> lock(mutex_); }
    data_arrived_.notify_all();
  }
}

SerialInterrupt::SerialInterrupt(SerialLine& line, Clock& clock, std::chrono::milliseconds handshake_limit,
                                 std::chrono::milliseconds receive_poll)
    : line_(line), clock_(clock), handshake_limit_(handshake_limit), reader_(line, ring_, receive_poll) {}

SerialInterrupt::~SerialInterrupt() { serial_shutdown(); }

int SerialInterrupt::serial_open_interrupt(std::string& error) {
  if (line_.set_speed(V1_LINE_SPEED, error) != 0) return -1;
  line_.set_dtr_rts(false);
  lines_raised_ = false;
  reader_.start();
  open_ = true;
  return 0;
}

bool SerialInterrupt::reopen(std::chrono::milliseconds wait) {
  if (!line_.lost()) return true;
  // The reader must be off the line before it is reopened, since reads belong to its thread.
  reader_.stop();
  const bool back = line_.reopen(wait);
  if (back) {
    // As at the start: the lines go up with the first byte sent.
    line_.set_dtr_rts(false);
    lines_raised_ = false;
  }
  // Restarted even when the line did not come back, but not when the driver was never opened or is
  // shut down.
  if (open_) reader_.start();
  return back;
}

bool SerialInterrupt::serial_write_handshaken(std::uint8_t byte) {
  if (!lines_raised_) {
    line_.set_dtr_rts(true);
    lines_raised_ = true;
  }
  // Both waits share this start: with a limit of 2000 ms, a DSR that takes 1500 ms leaves 500 ms
  // for CTS.
  const std::chrono::milliseconds start = clock_.now();
  if (!wait_for_modem_line(&ModemStatus::dsr, start)) return false;
  if (!wait_for_modem_line(&ModemStatus::cts, start)) return false;
  line_.write(std::span<const std::uint8_t>(&byte, 1));
  return true;
}

bool SerialInterrupt::wait_for_modem_line(bool ModemStatus::*modem_line, std::chrono::milliseconds start) {
  for (;;) {
    // Looked at before the clock, so a line that is already on passes even when the limit is used
    // up.
    if (line_.modem_status().*modem_line) return true;
    if (clock_.now() - start >= handshake_limit_) return false;
    clock_.sleep(HANDSHAKE_POLL);
  }
}

void SerialInterrupt::serial_shutdown() {
  if (!open_) return;
  reader_.stop();
  line_.set_dtr_rts(false);
  lines_raised_ = false;
  open_ = false;
}

RingPort::RingPort(SerialInterrupt& serial, std::chrono::milliseconds cycle) : serial_(serial), cycle_(cycle) {}

void RingPort::write(std::span<const std::uint8_t> bytes) {
  ring_clear(serial_.ring());
  for (const std::uint8_t byte : bytes) {
    if (!serial_.serial_write_handshaken(byte)) break;
  }
  transmitted_since_flush_ = true;
}

void RingPort::flush_input() {
  // One transmission spares one flush; the next flush without a write drops up to the mark again.
  if (transmitted_since_flush_) {
    transmitted_since_flush_ = false;
    return;
  }
  ring_clear_before(serial_.ring(), LINE_MARK);
}

void RingPort::drop_input() {
  ring_clear(serial_.ring());
  transmitted_since_flush_ = false;
}

bool RingPort::reopen_line(std::chrono::milliseconds wait) {
  transmitted_since_flush_ = false;
  return serial_.reopen(wait);
}

int RingPort::read_byte_with_timeout(int cycles) {
  if (cycles <= 0) return 0;
  int byte = ring_get(serial_.ring());
  if (byte != NO_DATA) return byte;
  if (serial_.line().lost()) return 0;  // nothing more will come
  if (before_wait_) before_wait_();
  // Fixed once, after before_wait_ has run, so neither drawing nor early wake-ups change the time
  // waited: 3 cycles of 1000 ms give 3 seconds from here.
  const auto deadline = std::chrono::steady_clock::now() + cycles * cycle_;
  while ((byte = ring_get(serial_.ring())) == NO_DATA) {
    if (!serial_.reader().wait_for_data(deadline)) return 0;
  }
  return byte;
}

}  // namespace crate
