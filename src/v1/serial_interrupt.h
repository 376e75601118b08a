// The serial driver of the V1.0 program: a reader thread that takes each byte
// off the line as it arrives into the 200-byte ring, whatever the program is
// doing (the receive interrupt of the PC), and a sender that puts each byte on
// the line only while the Model 100's side holds DSR and CTS on.
//
// The program thread calls everything here except the reader thread's own
// loop; the ring is the only data the two share besides the line, whose reads
// belong to the reader thread. RingPort puts this driver behind the port
// operations of the packet layer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "link/serial_port.h"
#include "platform/serial_line.h"
#include "v1/ring_buffer.h"

namespace crate {

class Clock;

// The fixed line of the V1.0 program: 9600 bit/s, 7 data bits, no parity.
inline constexpr int V1_LINE_SPEED = 9600;
// How long one byte waits for DSR and then CTS before it is dropped.
inline constexpr std::chrono::milliseconds HANDSHAKE_LIMIT{2000};
// How often the modem lines are looked at while a byte waits for them.
inline constexpr std::chrono::milliseconds HANDSHAKE_POLL{1};
// The longest the reader thread waits on the line before it looks whether it
// is to stop: the bound on how long serial_shutdown takes.
inline constexpr std::chrono::milliseconds RECEIVE_POLL{50};
// One cycle of the byte wait.
inline constexpr std::chrono::milliseconds V1_CYCLE{1000};

// The receive interrupt as a thread: stores each byte read from the line in
// the ring while it has room, drops it when the ring is full, and wakes a
// program thread that waits for data.
class RingReader {
 public:
  // poll is how long one read of the line waits before the thread looks
  // whether it is to stop.
  RingReader(SerialLine& line, RingBuffer& ring, std::chrono::milliseconds poll = RECEIVE_POLL);
  ~RingReader();
  RingReader(const RingReader&) = delete;
  RingReader& operator=(const RingReader&) = delete;

  // Starts the thread; nothing when it runs already.
  void start();
  // Stops the thread and waits for it: within about one poll.
  void stop();
  bool running() const { return active_.load(std::memory_order_acquire); }

  // Waits until a byte is in the ring, the deadline passes, the reader is
  // not running or the line is lost. True when a byte is waiting.
  bool wait_for_data(std::chrono::steady_clock::time_point deadline);

  // Bytes taken off the line since the start, and of them those dropped.
  std::uint64_t bytes_received() const { return received_.load(std::memory_order_acquire); }
  std::uint64_t bytes_dropped() const { return dropped_.load(std::memory_order_acquire); }

 private:
  // The thread's loop: the receive interrupt, once per byte.
  void serial_receive_interrupt();

  SerialLine& line_;
  RingBuffer& ring_;
  const std::chrono::milliseconds poll_;
  std::atomic<bool> active_{false};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::mutex mutex_;
  std::condition_variable data_arrived_;
  std::thread thread_;
};

// The driver: the ring, its reader, and the handshaken sender.
class SerialInterrupt {
 public:
  // handshake_limit bounds each byte's wait for DSR and CTS, measured on
  // clock; receive_poll is the reader's poll (see RingReader).
  SerialInterrupt(SerialLine& line, Clock& clock, std::chrono::milliseconds handshake_limit = HANDSHAKE_LIMIT,
                  std::chrono::milliseconds receive_poll = RECEIVE_POLL);
  // Shuts the line down if that has not been done.
  ~SerialInterrupt();
  SerialInterrupt(const SerialInterrupt&) = delete;
  SerialInterrupt& operator=(const SerialInterrupt&) = delete;

  // Sets the line to 9600 bit/s with DTR and RTS off and starts the reader:
  // from now on every arriving byte goes into the ring. 0, or -1 when the
  // line refused the speed (nothing started), with the reason in error.
  [[nodiscard]] int serial_open_interrupt(std::string& error);
  // A lost line: the reader stops, the line is tried for up to `wait`, and
  // the reader starts again. True when the line is back.
  bool reopen(std::chrono::milliseconds wait);
  // Raises DTR and RTS (they stay on until shut-down), waits for DSR to be
  // on, then for CTS, then sends the byte. True when it was sent; false when
  // DSR or CTS stayed off past the handshake limit and the byte was dropped.
  bool serial_write_handshaken(std::uint8_t byte);
  // Stops the reader and drops DTR and RTS. Safe to call more than once.
  void serial_shutdown();

  RingBuffer& ring() { return ring_; }
  RingReader& reader() { return reader_; }
  SerialLine& line() { return line_; }

 private:
  // Polls the modem lines until the chosen one is on: false past the limit.
  bool wait_for_modem_line(bool ModemStatus::*modem_line, std::chrono::milliseconds start);

  SerialLine& line_;
  Clock& clock_;
  const std::chrono::milliseconds handshake_limit_;
  bool lines_raised_ = false;
  bool open_ = false;
  RingBuffer ring_;
  RingReader reader_;  // after ring_: stopped before the ring goes
};

// The port of the V1.0 server: sends through the handshake, reads the ring.
//
// A transmission first drops what waits in the ring (nothing sent before it
// can be its answer); the flush that follows a transmission then drops
// nothing, so an answer that came right after the packet is kept, while a
// flush with no transmission since the previous flush drops what came before
// the first mark (SOH). A lost line gives no byte, at once.
class RingPort final : public SerialPort {
 public:
  explicit RingPort(SerialInterrupt& serial, std::chrono::milliseconds cycle = V1_CYCLE);

  // Each byte with serial_write_handshaken; the rest of the bytes are dropped
  // once one has been.
  void write(std::span<const std::uint8_t> bytes) override;
  void flush_input() override;
  // The oldest byte of the ring (0 for a NUL), waiting up to cycles cycles
  // for one; 0 when none came. The keyboard is not looked at.
  int read_byte_with_timeout(int cycles) override;

  // Called before the port waits for a byte (to draw the screen).
  void set_before_wait(std::function<void()> before_wait) { before_wait_ = std::move(before_wait); }

  void drop_input() override;
  bool line_lost() override { return serial_.line().lost(); }
  std::string line_lost_reason() override { return serial_.line().lost_reason(); }
  bool line_can_come_back() override { return serial_.line().can_come_back(); }
  bool reopen_line(std::chrono::milliseconds wait) override;

 private:
  SerialInterrupt& serial_;
  const std::chrono::milliseconds cycle_;
  bool transmitted_since_flush_ = false;
  std::function<void()> before_wait_;
};

}  // namespace crate
