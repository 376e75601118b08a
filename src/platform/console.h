// The PC console as the programs see it: bytes out to the screen, keys in.
//
// Output is buffered and flushed before every wait for a key; bytes pass
// without translation (the programs write their own CR before LF). The key
// test never consumes a key. Keys come back as DOS gives them: an ordinary key
// as its character, a key without a character (arrows, Home, F1, ...) as two
// reads, 0 and then its PC scan code. Input that ends (a pipe, a closed
// terminal) leaves a console without keys: its key reads give ESC.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace crate {

// The longest the server's screen lags behind what was written on it while
// the line is busy: a human reads no faster, and sending it more often would
// cost a fast transfer a system call per packet.
inline constexpr std::chrono::milliseconds SCREEN_REFRESH_INTERVAL{20};

class Console {
 public:
  virtual ~Console() = default;

  // Queues one byte for the screen.
  virtual void write(std::uint8_t byte) = 0;
  // Queues bytes for the screen, unchanged.
  virtual void write(std::string_view bytes) = 0;
  // Sends what is queued to the screen.
  virtual void flush() = 0;
  // True when bytes are queued that flush would send. A console that cannot
  // tell keeps this default.
  virtual bool output_queued() const { return false; }
  // True when a key is waiting to be read; the key stays waiting.
  virtual bool key_waiting() = 0;
  // Waits for the next key, without echo (see above for extended keys).
  virtual std::uint8_t read_key() = 0;
  // True once the input has ended and every key typed before its end has
  // been read: no key comes any more, and read_key gives ESC at once. A
  // console whose input cannot end keeps this default.
  virtual bool input_ended() const { return false; }
};

}  // namespace crate
