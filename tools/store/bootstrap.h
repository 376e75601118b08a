// crate-store bootstrap: a BASIC program's text (or any text) sent to a
// Model 100 that waits in LOAD "COM:88N1E" or RUN "COM:88N1E", which is how
// its BASIC reads a program from the serial port: 8 data bits, no parity,
// 1 stop bit, each line ended by a CR, a Ctrl-Z after the last line, and
// the sending held from the Model 100's XOFF (sent while BASIC stores a
// line) to its XON.
//
// Here is the logic, over the line and the clock: the options, the check and
// shape of the text, the words to type on the Model 100, and the sending.
// bootstrap_posix.cpp puts the host around it (the file, CTRL.MDM, the line
// of the servers' COM1 with their busy rule, the keyboard, the progress).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace crate {
class Clock;
class SerialLine;
}  // namespace crate

namespace crate::store_tool {

inline constexpr std::uint8_t XON = 0x11;
inline constexpr std::uint8_t XOFF = 0x13;
inline constexpr std::uint8_t END_OF_TEXT = 0x1A;  // Ctrl-Z
inline constexpr std::uint8_t LINE_END = 13;       // CR
inline constexpr std::size_t LONGEST_LINE = 255;   // the characters of a line the Model 100 takes
inline constexpr int DEFAULT_BOOTSTRAP_SPEED = 9600;
inline constexpr int LOADER_DATA_BITS = 8;
inline constexpr int BITS_PER_CHARACTER = 10;  // start bit, 8 data bits, stop bit
// How long one wait for the Model 100's XON lasts before the sending looks
// whether it is to stop.
inline constexpr std::chrono::milliseconds HOLD_WAIT{100};
inline constexpr std::chrono::milliseconds LONGEST_LINE_DELAY{60000};

// The options of bootstrap, given before or after its FILE.
struct BootstrapOptions {
  std::string line;                         // --line DEVICE; empty: the store's COM1
  std::optional<int> speed;                 // --speed; none: CTRL.MDM's speed, else 9600
  std::chrono::milliseconds line_delay{0};  // --line-delay MS: a pause after each line
  bool now = false;                         // --now: no wait for Enter
};

// Takes arguments[i] when it is an option of bootstrap (with its value, the
// next argument or after '='): 1, with i moved to the option's last word; 0
// when it is no option of bootstrap; -1 with the problem.
int take_bootstrap_option(const std::vector<std::string>& arguments, std::size_t& i, BootstrapOptions& options,
                          std::string& problem);

// The speeds the Model 100's COM: device and the line both have.
bool loader_speed(int bits_per_second);
// The words that open the Model 100's serial port for the loader at that
// speed: "COM:88N1E" at 9600 bit/s (the speed digit, 8 data bits, no parity,
// 1 stop bit, XON/XOFF on).
std::string com_settings(int bits_per_second);
// What to do on the Model 100 before the sending starts: in BASIC,
// RUN "COM:88N1E" (or LOAD, to keep it without running); for a text file
// (a name ending in .DO), TEXT's Load of COM:88N1E.
std::string model100_instructions(std::string_view file_name, int bits_per_second);

// The text as the Model 100 takes it: each line ended by one CR, a Ctrl-Z
// after the last.
struct LoaderText {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> line_ends;  // for each line, the offset just past its CR
  std::size_t bytes_after_end = 0;     // bytes of the file after a Ctrl-Z in it, not sent
  std::size_t end_line = 0;            // the line of that Ctrl-Z (1 the first)
};

// Why a file cannot be sent; line 0 when the reason is the file as a whole.
struct TextRefusal {
  std::size_t line = 0;
  std::string why;
};

// Shapes a file for the loader. A line ends at CR LF, LF or CR, and is sent
// with one CR; a last line without an end gets one. The text ends at the
// file's first Ctrl-Z, if any. Refused, before anything is sent: a tokenized
// BASIC program (the Model 100's own form of a .BA file), a NUL, a byte
// above 127, a line of more than 255 characters, and a file without text.
std::variant<LoaderText, TextRefusal> shape_loader_text(std::string_view file_name,
                                                        std::span<const std::uint8_t> bytes);

// What the sending tells as it goes.
class SendObserver {
 public:
  virtual ~SendObserver() = default;
  // `sent` of `total` lines have left the port.
  virtual void lines_sent(std::size_t sent, std::size_t total) = 0;
  // The Model 100 has held the sending (XOFF), or let it go on (XON).
  virtual void held(bool on) = 0;
};

struct SendSettings {
  int bits_per_second = DEFAULT_BOOTSTRAP_SPEED;
  std::chrono::milliseconds line_delay{0};
};

enum class SendOutcome { SENT, STOPPED };

// Sends the text over a line already set to 8N1 at the speed, one character
// at a time, each after a look at what the Model 100 has sent: after an XOFF
// nothing goes out until an XON comes (other bytes from it are dropped). It
// sends no faster than the speed, so that a pseudo-terminal, which takes all
// at once, meets the XOFF as a cable would; after each line's CR has left it
// waits line_delay. STOPPED as soon as stop_requested says so (the text is
// then cut short).
SendOutcome send_loader_text(SerialLine& line, Clock& clock, const LoaderText& text, const SendSettings& settings,
                             SendObserver& observer, const std::function<bool()>& stop_requested);

}  // namespace crate::store_tool
