/*
 * Checks the pieces a log line is built from: the timestamp, the escaping of raw bytes, and the
 * sink that hands each line to two others. The helpers time_of and escaped give the function under
 * test a buffer of fixed size and keep just the length it returns, so the tables can compare plain
 * strings.
 */
#include "platform/log_sink.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "fakes/fake_log_sink.h"

namespace crate {
namespace {

// A time outside the years 1970 to 9999 gives length 0, hence the empty strings in the table.
std::string time_of(std::int64_t unix_microseconds) {
  std::array<char, LOG_TIME_LENGTH> out{};
  const std::size_t n = format_log_time(unix_microseconds, out);
  return std::string(out.data(), n);
}

TEST(LogSinkTest, TimeStampsInUtcToTheMicrosecond) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "1970-01-01T00:00:00.000000Z"},
      {1, "1970-01-01T00:00:00.000001Z"},
      {951782400000000, "2000-02-29T00:00:00.000000Z"},   // a leap day of a century leap year
      {4107542399999999, "2100-02-28T23:59:59.999999Z"},  // 2100 is no leap year
      {4107542400000000, "2100-03-01T00:00:00.000000Z"},
      {1798622881123456, "2026-12-30T09:28:01.123456Z"},
      {253402300799999999, "9999-12-31T23:59:59.999999Z"},
      {-1, ""},                  // before 1970
      {253402300800000000, ""},  // past year 9999
  };
  for (const auto& [microseconds, text] : cases) {
    SCOPED_TRACE(microseconds);
    EXPECT_EQ(time_of(microseconds), text);
  }
  // One character too few: time 0, which fits the full buffer, must now give 0 and not a cut
  // stamp.
  std::array<char, LOG_TIME_LENGTH - 1> small{};
  EXPECT_EQ(format_log_time(0, small), 0u);
}

// The '?' filling shows up in the result if the returned length exceeds what was written.
std::string escaped(std::string_view bytes, bool keep_blank, bool quoted, std::size_t room = 64) {
  std::string out(room, '?');
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n =
      append_escaped(std::span(p, bytes.size()), std::span(out.data(), out.size()), 0, keep_blank, quoted);
  return out.substr(0, n);
}

TEST(LogSinkTest, EscapesLeaveOnlyPrintableCharacters) {
  struct Case {
    std::string bytes;
    bool keep_blank;
    // With false a double quote stays bare; with true it gets a backslash.
    bool quoted;
    // With room 5, "ab" leaves three characters, but \x01 takes four, so the result ends at "ab".
    std::size_t room;
    std::string expected;
  };
  const Case cases[] = {
      {"NOTES.DO", false, false, 64, "NOTES.DO"},
      {"A B", true, false, 64, "A B"},
      {"A B", false, false, 64, "A\\x20B"},
      {"\r\n\t\\", true, true, 64, "\\r\\n\\t\\\\"},
      {"say \"hi\"", true, true, 64, "say \\\"hi\\\""},
      {"\"", true, false, 64, "\""},
      {std::string("\x01\x1b\x7f\x80\xff", 5), true, true, 64, "\\x01\\x1b\\x7f\\x80\\xff"},
      {std::string("\0", 1), true, true, 64, "\\x00"},
      // An escape that does not fit whole is left out.
      {"ab\x01", true, true, 5, "ab"},
      {"abc", true, true, 2, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(escaped(c.bytes, c.keep_blank, c.quoted, c.room), c.expected);
  }
}

TEST(LogSinkTest, TeeWritesToBoth) {
  fakes::FakeLogSink first;
  fakes::FakeLogSink second;
  // The two clocks differ so that the tee's answer, 5, can be told from the second sink's 9.
  first.now_us = 5;
  second.now_us = 9;
  TeeLogSink tee(first, second);
  tee.write_line("one");
  EXPECT_EQ(first.lines, std::vector<std::string>{"one"});
  EXPECT_EQ(second.lines, std::vector<std::string>{"one"});
  EXPECT_EQ(tee.elapsed_microseconds(), 5);
}

}  // namespace
}  // namespace crate
