/*
 * Formats log text into buffers that the caller supplies. The append functions share one
 * convention: used is the number of characters already in out, and the new count is returned, so
 * calls can be chained; what does not fit is left out without an error. Apart from escaped_text,
 * which returns a string, they use no heap, and PosixLogFile relies on that for lines written in a
 * signal handler.
 */
#include "platform/log_sink.h"

#include <array>
#include <charconv>
#include <chrono>

#include "platform/ascii.h"

namespace crate {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Writes value as `width` decimal digits, with leading zeros.
void put_digits(char* out, std::int64_t value, int width) {
  // Filled from the right: 7 in width 2 gives "07". Digits beyond the width are lost, and a
  // negative value would give characters that are no digits.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// The escape of one byte ("" when it stands for itself), in escape.
std::size_t escape_of(std::uint8_t byte, bool keep_blank, bool quoted, std::array<char, 4>& escape) {
  const auto pair = [&](char c) {
    escape = {'\\', c};
    return std::size_t{2};
  };
  // A result of 0 tells append_escaped to copy the byte itself.
  switch (byte) {
    case '\\': return pair('\\');
    case '\r': return pair('r');
    case '\n': return pair('n');
    case '\t': return pair('t');
    case '"': return quoted ? pair('"') : 0;
    case ' ':
      if (keep_blank) return 0;
      break;  // a blank that must be seen is written as its code
    default:
      if (byte > FIRST_PRINTABLE && byte <= LAST_PRINTABLE) return 0;
  }
  // One hex digit for each half of the byte: a blank, 0x20, becomes \x20.
  escape = {'\\', 'x', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0xF]};
  return 4;
}

}  // namespace

std::size_t format_log_time(std::int64_t unix_microseconds, std::span<char> out) {
  // On 0 nothing has been written, so a caller can go on appending from the start of out.
  if (out.size() < LOG_TIME_LENGTH || unix_microseconds < 0) return 0;
  using namespace std::chrono;
  constexpr sys_days YEAR_10000{year{10000} / January / 1};  // four digits no longer hold the year
  const sys_time<microseconds> time{microseconds{unix_microseconds}};
  if (time >= YEAR_10000) return 0;
  // Splits the time into a date and the seconds since midnight, in UTC. 90061000001 is day 1 and
  // 3661 s: 3661 / 3600 = 1, 61 % 60 = 1 and 3661 % 60 = 1, which gives
  // 1970-01-02T01:01:01.000001Z.
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const std::int64_t second_of_day = duration_cast<seconds>(time - day).count();
  char* p = out.data();
  put_digits(p, static_cast<int>(date.year()), 4);
  p[4] = '-';
  put_digits(p + 5, static_cast<unsigned>(date.month()), 2);
  p[7] = '-';
  put_digits(p + 8, static_cast<unsigned>(date.day()), 2);
  p[10] = 'T';
  put_digits(p + 11, second_of_day / 3600, 2);
  p[13] = ':';
  put_digits(p + 14, second_of_day / 60 % 60, 2);
  p[16] = ':';
  put_digits(p + 17, second_of_day % 60, 2);
  p[19] = '.';
  put_digits(p + 20, unix_microseconds % MICROSECONDS_PER_SECOND, 6);
  p[26] = 'Z';
  return LOG_TIME_LENGTH;
}

std::size_t append_escaped(std::span<const std::uint8_t> bytes, std::span<char> out, std::size_t used, bool keep_blank,
                           bool quoted) {
  for (const std::uint8_t byte : bytes) {
    std::array<char, 4> escape{};
    const std::size_t length = escape_of(byte, keep_blank, quoted, escape);
    if (length == 0) {
      if (used >= out.size()) return used;
      out[used++] = static_cast<char>(byte);
      continue;
    }
    // An escape goes in whole or not at all: with 8 of 10 places used, a four-character one ends
    // the text at 8.
    if (used + length > out.size()) return used;
    for (std::size_t i = 0; i < length; ++i) out[used++] = escape[i];
  }
  return used;
}

std::size_t append_escaped(std::string_view text, std::span<char> out, std::size_t used, bool keep_blank) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return append_escaped(std::span(bytes, text.size()), out, used, keep_blank, false);
}

std::string escaped_text(std::string_view text) {
  constexpr std::size_t LONGEST_ESCAPE = 4;
  // Room for the worst case, so nothing is cut, then shrunk to what was used: a letter and a
  // newline get 8 places and take 3.
  std::string out(text.size() * LONGEST_ESCAPE, '\0');
  out.resize(append_escaped(text, out, 0, true));
  return out;
}

std::size_t append_text(std::string_view text, std::span<char> out, std::size_t used) {
  for (const char c : text) {
    if (used >= out.size()) return used;
    out[used++] = c;
  }
  return used;
}

std::size_t append_number(std::int64_t value, std::span<char> out, std::size_t used) {
  // The longest value, the lowest 64-bit one, takes 20 characters with its sign, so to_chars
  // cannot run out of room.
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  // In a full buffer the number itself is cut: 1234 with two places left becomes 12.
  return append_text(std::string_view(digits.data(), static_cast<std::size_t>(result.ptr - digits.data())), out, used);
}

}  // namespace crate
