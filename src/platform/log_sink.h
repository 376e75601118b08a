// Where the request log and the packet trace go: plain lines of text, each
// time-stamped by the sink in front, in UTC to the microsecond
// ("2026-12-30T09:28:01.123456Z "), with nothing but printable characters,
// so that a log file or journald stays readable.
//
// write_line of a POSIX log file is async-signal-safe (a fixed buffer, the
// clock and one write), so the last line of a server ended by a signal can be
// written from its exit cleanup.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace crate {

// The longest line written, its time stamp and line end included; a longer
// text is cut.
inline constexpr std::size_t LOG_LINE_SIZE = 512;
inline constexpr std::int64_t MICROSECONDS_PER_SECOND = 1000000;
// "YYYY-MM-DDThh:mm:ss.uuuuuuZ"
inline constexpr std::size_t LOG_TIME_LENGTH = 27;

// The text of one line, as its writer puts it together: what is left of a
// line after the time stamp, its blank and the line end.
using LogText = std::array<char, LOG_LINE_SIZE - LOG_TIME_LENGTH - 2>;

class LogSink {
 public:
  virtual ~LogSink() = default;

  // Writes the time stamp, a blank, the text and a line end, in one write.
  virtual void write_line(std::string_view text) = 0;
  // Microseconds of a monotonic clock, for durations.
  virtual std::int64_t elapsed_microseconds() = 0;
};

// Writes every line to both sinks; the durations come from the first.
class TeeLogSink final : public LogSink {
 public:
  TeeLogSink(LogSink& first, LogSink& second) : first_(first), second_(second) {}
  void write_line(std::string_view text) override {
    first_.write_line(text);
    second_.write_line(text);
  }
  std::int64_t elapsed_microseconds() override { return first_.elapsed_microseconds(); }

 private:
  LogSink& first_;
  LogSink& second_;
};

// Writes the time of unix_microseconds (since 1970-01-01 UTC) as
// "YYYY-MM-DDThh:mm:ss.uuuuuuZ" into out, which holds at least
// LOG_TIME_LENGTH characters; no NUL is written. Gives the count written
// (LOG_TIME_LENGTH), or 0 when out is too small or the time is before 1970.
// Async-signal-safe: arithmetic only.
std::size_t format_log_time(std::int64_t unix_microseconds, std::span<char> out);

// Appends bytes to out at `used` as printable text: a printable character as
// it is, except '\\' as "\\\\" (and '"' as "\\\"" when quoted); CR, LF, TAB as
// "\\r", "\\n", "\\t"; every other byte, and a blank when !keep_blank, as
// "\\xHH". Stops where out is full, never cutting an escape; gives the new
// used count.
std::size_t append_escaped(std::span<const std::uint8_t> bytes, std::span<char> out, std::size_t used, bool keep_blank,
                           bool quoted);

// append_escaped of the characters of text, unquoted.
std::size_t append_escaped(std::string_view text, std::span<char> out, std::size_t used, bool keep_blank);

// The whole of text escaped as append_escaped does (blanks kept, unquoted),
// for a message that names something from outside.
std::string escaped_text(std::string_view text);

// Appends text to out at `used`, cut where out is full; gives the new count.
std::size_t append_text(std::string_view text, std::span<char> out, std::size_t used);

// Appends value in decimal, the same way.
std::size_t append_number(std::int64_t value, std::span<char> out, std::size_t used);

}  // namespace crate
