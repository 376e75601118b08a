// DOS names: which host names a directory search shows, the canonical form of
// the names that programs pass, and the drive prefix.
#include "platform/dos_name.h"

#include <gtest/gtest.h>

#include <string>

namespace crate {
namespace {

// A real result has 11 characters, so "(none)" cannot be mistaken for one.
std::string shown(std::string_view host_name) {
  const auto name = dos_directory_name(host_name);
  return name ? std::string(name->begin(), name->end()) : "(none)";
}

TEST(DosNameTest, DirectoryNameOfHostNames) {
  // The base is padded to eight places and the extension to three, without the dot. A name that is
  // too long is refused here, not cut, because a shortened name would no longer match the host's
  // file.
  const struct {
    const char* host;
    const char* expected;
  } cases[] = {
      {"notes.do", "NOTES   DO "},  {"README", "README     "}, {"A.B", "A       B  "}, {"12345678.123", "12345678123"},
      {"{x}~$.#!%", "{X}~$   #!%"}, {"123456789", "(none)"},   {"a.text", "(none)"},   {".hidden", "(none)"},
      {"two.dots.x", "(none)"},     {"trail.", "(none)"},      {"", "(none)"},         {"sp ace", "(none)"},
      {"caf\xc3\xa9", "(none)"},    {"wild*.x", "(none)"},     {"a+b", "(none)"},      {"back\\slash", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(shown(c.host), c.expected);
  }
}

TEST(DosNameTest, PathsAreCheckedAndCanonical) {
  // A prefix letter becomes a drive number, A as 1 up to P as 16, and leaves the name; no prefix
  // gives 0. Long parts are cut to eight and three, so LONGFILENAME.TEXT becomes LONGFILE.TEX.
  // Separators, a second colon or a second dot refuse the whole path.
  const struct {
    const char* given;
    int drive;
    const char* name;  // nullptr: refused
  } cases[] = {
      {"notes.txt", 0, "NOTES.TXT"},
      {"B:out.txt", 2, "OUT.TXT"},
      {"p:X", 16, "X"},
      {"CTRL.MDM  ", 0, "CTRL.MDM"},
      {"LONGFILENAME.TEXT", 0, "LONGFILE.TEX"},
      {"", 0, nullptr},
      {"B:", 0, nullptr},
      {"..", 0, nullptr},
      {"../ESCAPE", 0, nullptr},
      {"A/B", 0, nullptr},
      {"/etc/passwd", 0, nullptr},
      {"B:C:OUT.TXT", 0, nullptr},
      {"Q:FILE", 0, nullptr},
      {"X.Y.Z", 0, nullptr},
      {".PROFILE", 0, nullptr},
      {"C:\\DOS\\X", 0, nullptr},
      {"NUL\x01", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const auto path = parse_dos_path(c.given);
    if (c.name == nullptr) {
      EXPECT_FALSE(path.has_value());
      continue;
    }
    // This must stop the test on failure, since the next lines dereference the optional.
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->drive, c.drive);
    EXPECT_EQ(path->name, c.name);
  }
}

TEST(DosNameTest, DriveDirectories) {
  // Drive 0 is the current directory, so an empty result is left to mean a number outside 0 to 16.
  EXPECT_EQ(drive_directory(0), ".");
  EXPECT_EQ(drive_directory(1), "A:");
  EXPECT_EQ(drive_directory(16), "P:");
  EXPECT_EQ(drive_directory(17), "");
  EXPECT_EQ(drive_directory(-1), "");
}

TEST(DosNameTest, DrivePrefixes) {
  // Here 0 and an invalid 17 both give an empty string, so the prefix alone cannot tell the
  // default drive from a bad number.
  EXPECT_EQ(drive_prefix(0), "");  // the default drive
  EXPECT_EQ(drive_prefix(1), "A:");
  EXPECT_EQ(drive_prefix(3), "C:");
  EXPECT_EQ(drive_prefix(16), "P:");
  EXPECT_EQ(drive_prefix(17), "");
}

}  // namespace
}  // namespace crate
