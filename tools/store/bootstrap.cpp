#include "bootstrap.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "command_options.h"
#include "platform/clock.h"
#include "platform/serial_line.h"

namespace crate::store_tool {

namespace {

constexpr std::uint8_t LINE_FEED = 10;
constexpr std::uint8_t LAST_SEVEN_BIT = 127;
// A tokenized program starts with the address of its second line, which
// lies in the Model 100's memory (0x8000 and up), then the line number,
// then the line's tokens up to a NUL.
constexpr unsigned TOKENIZED_FIRST_ADDRESS = 0x8000;
constexpr std::size_t TOKENIZED_TEXT_START = 4;
constexpr long long MILLISECONDS_PER_SECOND = 1000;

struct SpeedDigit {
  int bits_per_second;
  char digit;
};
// The speed digits of the Model 100's COM: device that the line has too.
constexpr SpeedDigit SPEED_DIGITS[] = {{300, '3'}, {1200, '5'}, {2400, '6'}, {9600, '8'}, {19200, '9'}};
constexpr long long LARGEST_SPEED = 19200;

int fail(std::string& problem, std::string text) {
  problem = std::move(text);
  return -1;
}

std::optional<long long> whole_number(const std::string& text) {
  long long value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

bool ends_with_type(std::string_view name, std::string_view type) {
  if (name.size() < type.size()) return false;
  const std::string_view end = name.substr(name.size() - type.size());
  return std::equal(end.begin(), end.end(), type.begin(), [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  });
}

bool is_line_end(std::uint8_t c) { return c == LINE_END || c == LINE_FEED; }

// A tokenized program's first line as the Model 100 keeps it: an address in
// its memory, a line number, and tokens up to a NUL within a line's length.
bool looks_tokenized(std::span<const std::uint8_t> text) {
  if (text.size() <= TOKENIZED_TEXT_START) return false;
  const unsigned address = text[0] | (static_cast<unsigned>(text[1]) << 8);
  if (address < TOKENIZED_FIRST_ADDRESS) return false;
  const std::size_t limit = std::min(text.size(), TOKENIZED_TEXT_START + LONGEST_LINE + 1);
  for (std::size_t i = TOKENIZED_TEXT_START; i < limit; ++i) {
    if (text[i] == 0) return true;
    if (is_line_end(text[i])) return false;
  }
  return false;
}

bool is_loadable(std::uint8_t c) { return c != 0 && c <= LAST_SEVEN_BIT; }

std::string hex_byte(std::uint8_t c) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", c);
  return text;
}

// What is wrong with one line of the text (without its end); empty when nothing.
std::string line_fault(std::span<const std::uint8_t> line) {
  const auto bad = std::find_if_not(line.begin(), line.end(), is_loadable);
  if (bad != line.end()) {
    const std::string column = "column " + std::to_string(bad - line.begin() + 1);
    if (*bad == 0) return "a NUL byte (" + column + "), which is no text";
    return "byte " + hex_byte(*bad) + " (" + column + ") is above 127: only 7-bit text can be sent";
  }
  if (line.size() > LONGEST_LINE) {
    return std::to_string(line.size()) + " characters, more than the " + std::to_string(LONGEST_LINE) +
           " of a line the Model 100 takes";
  }
  return {};
}

}  // namespace

int take_bootstrap_option(const std::vector<std::string>& arguments, std::size_t& i, BootstrapOptions& options,
                          std::string& problem) {
  const std::string& arg = arguments[i];
  if (arg == "--now") {
    options.now = true;
    return 1;
  }
  if (names_option(arg, "--line")) {
    const std::optional<std::string> value = option_value(arguments, i, "--line");
    if (!value || value->empty()) return fail(problem, "--line needs a device");
    options.line = *value;
    return 1;
  }
  if (names_option(arg, "--speed")) {
    const std::optional<std::string> value = option_value(arguments, i, "--speed");
    const std::optional<long long> speed = value ? whole_number(*value) : std::nullopt;
    if (!speed || *speed <= 0 || *speed > LARGEST_SPEED || !loader_speed(static_cast<int>(*speed))) {
      return fail(problem, "--speed takes 300, 1200, 2400, 9600 or 19200");
    }
    options.speed = static_cast<int>(*speed);
    return 1;
  }
  if (names_option(arg, "--line-delay")) {
    const std::optional<std::string> value = option_value(arguments, i, "--line-delay");
    const std::optional<long long> delay = value ? whole_number(*value) : std::nullopt;
    if (!delay || *delay < 0 || *delay > LONGEST_LINE_DELAY.count()) {
      return fail(problem, "--line-delay needs milliseconds (0 to " + std::to_string(LONGEST_LINE_DELAY.count()) + ")");
    }
    options.line_delay = std::chrono::milliseconds(*delay);
    return 1;
  }
  return 0;
}

bool loader_speed(int bits_per_second) {
  return std::any_of(std::begin(SPEED_DIGITS), std::end(SPEED_DIGITS),
                     [&](const SpeedDigit& s) { return s.bits_per_second == bits_per_second; });
}

std::string com_settings(int bits_per_second) {
  const auto* found = std::find_if(std::begin(SPEED_DIGITS), std::end(SPEED_DIGITS),
                                   [&](const SpeedDigit& s) { return s.bits_per_second == bits_per_second; });
  const char digit = found == std::end(SPEED_DIGITS) ? '8' : found->digit;
  return std::string("COM:") + digit + "8N1E";
}

std::string model100_instructions(std::string_view file_name, int bits_per_second) {
  const std::string settings = com_settings(bits_per_second);
  if (ends_with_type(file_name, ".DO")) {
    return "On the Model 100, open a new file in TEXT, press F2 (Load) and answer\n"
           "    " +
           settings + "\n";
  }
  return "On the Model 100, in BASIC, type\n"
         "    RUN \"" +
         settings + "\"\n(or LOAD \"" + settings + "\" to keep the program without running it).\n";
}

std::variant<LoaderText, TextRefusal> shape_loader_text(std::string_view file_name,
                                                        std::span<const std::uint8_t> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), END_OF_TEXT);
  const std::span<const std::uint8_t> text(bytes.begin(), end);
  // A tokenized program has NULs (its lines' ends) and bytes above 127 (its
  // keywords); a listing with only one of them is told so by its line below.
  const bool has_nul = std::find(text.begin(), text.end(), 0) != text.end();
  const bool has_high = std::any_of(text.begin(), text.end(), [](std::uint8_t c) { return c > LAST_SEVEN_BIT; });
  if (looks_tokenized(text) || (has_nul && has_high && ends_with_type(file_name, ".BA"))) {
    return TextRefusal{1,
                       "a tokenized BASIC program (a .BA file as the Model 100 keeps it), not its text: send its "
                       "listing instead (on a Model 100, SAVE \"NAME.DO\" writes one)"};
  }
  if (text.empty()) return TextRefusal{0, "no text to send"};
  LoaderText shaped;
  shaped.bytes.reserve(text.size() + 2);
  std::size_t start = 0;
  while (start < text.size()) {
    const auto line_end = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), is_line_end);
    const std::size_t stop = static_cast<std::size_t>(line_end - text.begin());
    const std::span<const std::uint8_t> line = text.subspan(start, stop - start);
    const std::string fault = line_fault(line);
    if (!fault.empty()) return TextRefusal{shaped.line_ends.size() + 1, fault};
    shaped.bytes.insert(shaped.bytes.end(), line.begin(), line.end());
    shaped.bytes.push_back(LINE_END);
    shaped.line_ends.push_back(shaped.bytes.size());
    start = stop + 1;  // past the CR or LF (or the text's end)
    if (stop < text.size() && text[stop] == LINE_END && start < text.size() && text[start] == LINE_FEED) ++start;
  }
  shaped.bytes.push_back(END_OF_TEXT);
  if (end != bytes.end()) {
    shaped.bytes_after_end = static_cast<std::size_t>(bytes.end() - end) - 1;
    const bool ended_line = !text.empty() && is_line_end(text.back());
    shaped.end_line = shaped.line_ends.size() + (ended_line ? 1 : 0);
  }
  return shaped;
}

namespace {

// The sending: one character at a time, held by XOFF, paced to the speed.
class Sender {
 public:
  Sender(SerialLine& line, Clock& clock, const SendSettings& settings, SendObserver& observer,
         const std::function<bool()>& stop_requested)
      : line_(line),
        clock_(clock),
        settings_(settings),
        observer_(observer),
        stop_requested_(stop_requested),
        bits_per_second_(std::max(settings.bits_per_second, 1)) {}

  SendOutcome send(const LoaderText& text) {
    restart_pacing();
    std::size_t line = 0;
    for (std::size_t i = 0; i < text.bytes.size(); ++i) {
      take_flow_control();
      if (held_ && !wait_for_xon()) return SendOutcome::STOPPED;
      if (stopping()) return SendOutcome::STOPPED;
      line_.write(std::span(&text.bytes[i], 1));
      ++characters_;
      pace();
      if (line < text.line_ends.size() && i + 1 == text.line_ends[line]) {
        observer_.lines_sent(++line, text.line_ends.size());
        if (settings_.line_delay.count() > 0) {
          clock_.sleep(settings_.line_delay);
          restart_pacing();
        }
      }
    }
    return SendOutcome::SENT;
  }

 private:
  bool stopping() const { return stop_requested_ && stop_requested_(); }

  void restart_pacing() {
    origin_ = clock_.now();
    characters_ = 0;
  }

  // No character leaves sooner than the speed lets it: the time of those sent
  // since the pacing started, in whole milliseconds.
  void pace() {
    const long long due_ms = (characters_ * BITS_PER_CHARACTER * MILLISECONDS_PER_SECOND + bits_per_second_ - 1) /
                             bits_per_second_;  // rounded up
    const auto due = origin_ + std::chrono::milliseconds(due_ms);
    const auto now = clock_.now();
    if (now < due) clock_.sleep(due - now);
  }

  // Reads what the Model 100 has sent without waiting; its last XOFF or XON counts.
  void take_flow_control() {
    while (const std::optional<std::uint8_t> byte = line_.read_byte(std::chrono::milliseconds{0})) note(*byte);
  }

  void note(std::uint8_t byte) {
    if (byte == XOFF) held_ = true;
    if (byte == XON) held_ = false;
  }

  // Waits for the XON; false when the sending is to stop first.
  bool wait_for_xon() {
    observer_.held(true);
    do {
      while (held_) {
        if (stopping()) return false;
        if (const std::optional<std::uint8_t> byte = line_.read_byte(HOLD_WAIT)) note(*byte);
      }
      take_flow_control();  // an XOFF right behind the XON holds again at once
    } while (held_);
    observer_.held(false);
    restart_pacing();
    return true;
  }

  SerialLine& line_;
  Clock& clock_;
  const SendSettings settings_;
  SendObserver& observer_;
  const std::function<bool()> stop_requested_;
  const long long bits_per_second_;
  std::chrono::milliseconds origin_{0};
  long long characters_ = 0;
  bool held_ = false;
};

}  // namespace

SendOutcome send_loader_text(SerialLine& line, Clock& clock, const LoaderText& text, const SendSettings& settings,
                             SendObserver& observer, const std::function<bool()>& stop_requested) {
  return Sender(line, clock, settings, observer, stop_requested).send(text);
}

}  // namespace crate::store_tool
