/*
 * Checks how attribute fields are read, weighed against a buffer size, built and answered. Each
 * field is a tag character, a length character worth its code minus 32, and that many bytes of
 * value. A table of packets and a sweep over the printable tags drive the parser, and what the
 * builder writes goes back through the parser. In FileAttributes a size of -1 means that none was
 * given, which is distinct from a size of 0.
 */
#include "link/attributes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace crate {
namespace {

// The span only points into the string, so the string must outlive its use. A temporary such as t
// + "%ab" lasts until the end of the full expression, which covers the parse call.
std::span<const std::uint8_t> view(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The fields after data are what the parser must report, also for a packet that is not well
// formed: what was read before the bad field stays. In "\"#AMJ1" the type AMJ is kept although the
// tag '1' after it has no length.
struct ParseCase {
  const char* name;
  std::string data;
  bool well_formed;
  bool has_type;
  bool text;
  std::int64_t exact_length;
  std::int64_t kilobytes;
};

TEST(AttributesTest, ParseTable) {
  // To follow a row by hand: in "1)999999999" the ')' is 41 - 32 = 9 digits, which is accepted,
  // while '*' is 42 - 32 = 10 digits, which is refused.
  const ParseCase cases[] = {
      {"C-Kermit, a text file", ".\"U1\"#AMJ#120261230 17:17:30!!11\"12,#644-!3@ ", true, true, true, 12, 1},
      {"C-Kermit, a binary file", ".\"U1\"\"B8#120261230 17:35:19!\"301%30000,#644-!3@ ", true, true, false, 30000, 30},
      {"G-Kermit", "\"\"B81!4", true, true, false, 4, -1},
      {"empty", "", true, false, false, -1, -1},
      {"an empty type", "\" ", true, true, false, -1, -1},
      {"an unknown tag", "z#abc", true, false, false, -1, -1},
      {"a length of nine digits", "1)999999999", true, false, false, 999999999, -1},
      {"a length of ten digits", "1*9999999999", false, false, false, -1, -1},
      {"an empty length", "1 ", false, false, false, -1, -1},
      {"a length with a sign", "1\"-1", false, false, false, -1, -1},
      {"kilobytes of no digits", "!!k", false, false, false, -1, -1},
      {"a value past the end", "\"%AMJ", false, false, false, -1, -1},
      {"a tag without its length", "\"#AMJ1", false, true, true, -1, -1},
      {"a length character below blank", std::string("1\x1f"), false, false, false, -1, -1},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FileAttributes a = parse_attributes(view(c.data));
    EXPECT_EQ(a.well_formed, c.well_formed);
    EXPECT_EQ(a.has_type, c.has_type);
    EXPECT_EQ(a.text, c.text);
    EXPECT_EQ(a.exact_length, c.exact_length);
    EXPECT_EQ(a.kilobytes, c.kilobytes);
  }
}

// Every tag with a length that runs past the packet, or with no length at
// all, makes the packet not well formed; with a length that fits, only the
// numbers are read as numbers.
TEST(AttributesTest, EveryTagWithABadLength) {
  for (int tag = '!'; tag <= '~'; ++tag) {
    SCOPED_TRACE(tag);
    const std::string t(1, static_cast<char>(tag));
    // '%' announces 37 - 32 = 5 bytes but two follow; further down '~' announces 94 and none
    // follow.
    EXPECT_FALSE(parse_attributes(view(t + "%ab")).well_formed);
    EXPECT_FALSE(parse_attributes(view(t)).well_formed);
    EXPECT_FALSE(parse_attributes(view(t + "~")).well_formed);
    const bool number = tag == '1' || tag == '!';
    EXPECT_EQ(parse_attributes(view(t + "\"ab")).well_formed, !number);
    EXPECT_TRUE(parse_attributes(view(t + "\"12")).well_formed);
  }
}

TEST(AttributesTest, OversizeIsToldByTheExactLengthFirst) {
  struct Case {
    std::int64_t exact;
    std::int64_t kilobytes;
    std::uint8_t tag;
  };
  // A 29500-byte buffer: 29 kilobytes may still fit (28673 bytes or more), 30 never.
  const Case cases[] = {{29500, -1, 0}, {29501, -1, '1'}, {-1, 29, 0}, {-1, 30, '!'},
                        {10, 99, 0},    {-1, -1, 0},      {-1, 0, 0},  {0, -1, 0}};
  // An exact length decides alone when there is one: 10 bytes with 99 kilobytes gives 0. A result
  // other than 0 is the tag of the field that rules the file out.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.exact) + " " + std::to_string(c.kilobytes));
    FileAttributes a;
    a.exact_length = c.exact;
    a.kilobytes = c.kilobytes;
    EXPECT_EQ(oversize_attribute(a, 29500), c.tag);
  }
}

TEST(AttributesTest, BuildGivesTypeExactLengthAndKilobytes) {
  std::array<std::uint8_t, 32> out{};
  const int n = build_attributes(true, 29500, out);
  // 29500 has five digits, hence '%' as its length, and 29500 / 1024 = 28.8 is rounded up to 29
  // kilobytes.
  EXPECT_EQ(std::string(out.begin(), out.begin() + n), "\"#AMJ1%29500!\"29");
  // What is built is read back the same.
  const FileAttributes a = parse_attributes(std::span(out.data(), static_cast<std::size_t>(n)));
  EXPECT_TRUE(a.well_formed && a.text);
  EXPECT_EQ(a.exact_length, 29500);
  const int m = build_attributes(false, 0, out);
  EXPECT_EQ(std::string(out.begin(), out.begin() + m), "\"\"B81!0!!0");
  // The fields for a one-byte text file take 5 + 3 + 3 = 11 bytes, so 8 are too few and the result
  // is 0.
  std::array<std::uint8_t, 8> small{};
  EXPECT_EQ(build_attributes(true, 1, small), 0);
}

TEST(AttributesTest, AnAnswerRefusesWithN) {
  EXPECT_TRUE(attributes_refused(view("N1")));
  EXPECT_TRUE(attributes_refused(view("N")));
  EXPECT_FALSE(attributes_refused(view("")));
  EXPECT_FALSE(attributes_refused(view("Y")));
}

}  // namespace
}  // namespace crate
