/*
 * Scripted keys drive the DOS file picker over fake drives, and the tests check its return value,
 * the name it hands back and the bytes it prints. browse() queues the keys first and then runs the
 * picker on the fixture's context, so a test's key string is the whole conversation. The fake
 * drives must be filled before that call. Nothing here clears the output between calls, so
 * pages_drawn() counts the pages of the whole test so far.
 */
#include "utility/dos_browser.h"

#include <gtest/gtest.h>

#include "utility_test_support.h"

namespace crate {
namespace {

using fakes::dos_entry;
using utility_test::crlf;
using utility_test::UtilityFixture;

class UtilityBrowserTest : public UtilityFixture {
 protected:
  // Puts files named F01.TXT, F02.TXT, ... on the default drive.
  void put_numbered_files(int count) {
    auto& list = drives.drives[0];
    for (int i = 1; i <= count; ++i) {
      // Tens and units become one digit each, so 7 gives F07 and 16 gives F16. Above 99 the first
      // character would no longer be a digit.
      const std::string base =
          "F" + std::string(1, static_cast<char>('0' + i / 10)) + std::string(1, static_cast<char>('0' + i % 10));
      list.push_back(dos_entry(base, "TXT"));
    }
  }
  int browse(std::string_view keys, int drive = 0) {
    type(keys);
    return browse_dos_files(context, name, drive);
  }
  std::string page_header() const { return "\x1b[H\x1b[J" + crlf(V3_UTILITY.browser_header); }
  static std::string page_footer() {
    return crlf("\n\n\rSpace bar for more files, Escape\n\rkey for menu, Letter to select a file.");
  }
  int pages_drawn() const {
    int pages = 0;
    // The search resumes one past the last match; starting at the match itself would find it again
    // forever.
    for (std::size_t at = output().find("\x1b[H\x1b[J"); at != std::string::npos;
         at = output().find("\x1b[H\x1b[J", at + 1)) {
      ++pages;
    }
    return pages;
  }

  DosName name;
};

TEST_F(UtilityBrowserTest, ExtensionsThatAreNeverListed) {
  // The match is exact in case and padding: "EXE" is hidden while "exe" and "EX " are shown.
  for (const char* hidden : {"EXE", "COM", "OBJ", "LIB", "DSK"}) EXPECT_FALSE(dos_extension_allowed(hidden));
  for (const char* shown : {"TXT", "   ", "exe", "EX ", "DO "}) EXPECT_TRUE(dos_extension_allowed(shown));
}

TEST_F(UtilityBrowserTest, APageOfFilesAndTheChosenName) {
  drives.drives[2] = {dos_entry("REPORT", "TXT"), dos_entry("RUN", "EXE"), dos_entry("README", ""),
                      dos_entry("A", "B")};
  // RUN.EXE is dropped before letters are given out, so C is A.B and not README.
  EXPECT_EQ(browse("c", 2), 0);
  EXPECT_EQ(name.view(), "B:A.B");
  EXPECT_EQ(output(), page_header() +
                          "\r\n\r  A - REPORT   TXT"
                          "\r\n\r  B - README      "
                          "\r\n\r  C - A        B  " +
                          page_footer());
}

TEST_F(UtilityBrowserTest, NamesHandedOn) {
  struct Case {
    DosDirectoryName entry;
    int drive;
    std::string_view name;
  };
  const Case cases[] = {
      {dos_entry("REPORT", "TXT"), 2, "B:REPORT.TXT"},
      {dos_entry("REPORT", "TXT"), 0, "REPORT.TXT"},
      {dos_entry("README", ""), 0, "README"},
      {dos_entry("LONGNAME", "C"), 16, "P:LONGNAME.C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(dos_list_entry_name(c.entry.data(), c.drive).view(), c.name);
  }
}

TEST_F(UtilityBrowserTest, NothingToListGivesBackTheMenuWithoutAWord) {
  // The only file has a hidden extension, so the list is empty and the picker returns without
  // needing a key.
  drives.drives[0] = {dos_entry("CRATE", "EXE")};
  EXPECT_EQ(browse(""), -1);
  EXPECT_EQ(browse("", 3), -1);  // a drive that is not ready
  EXPECT_EQ(output(), "");
}

TEST_F(UtilityBrowserTest, FifteenFilesRedrawTheSamePage) {
  put_numbered_files(15);
  // Fifteen files fill one page, so the space bar comes round to the same page and 'o', the
  // fifteenth letter, still picks F15.
  EXPECT_EQ(browse(" o"), 0);
  EXPECT_EQ(name.view(), "F15.TXT");
  EXPECT_EQ(pages_drawn(), 2);
}

TEST_F(UtilityBrowserTest, SixteenFilesMakeTwoPagesThatGoRound) {
  put_numbered_files(16);
  EXPECT_EQ(browse(" b a"), 0);  // page 2 has only A: 'b' rings
  EXPECT_EQ(name.view(), "F01.TXT");
  const std::string second_page = page_header() + "\r\n\r  A - F16      TXT" + page_footer();
  // The bell follows the footer directly: a refused letter does not redraw the page.
  EXPECT_NE(output().find(second_page + "\a"), std::string::npos);
  EXPECT_EQ(pages_drawn(), 3);
}

TEST_F(UtilityBrowserTest, ALetterBeyondThePageRingsAndThePageStays) {
  put_numbered_files(4);
  EXPECT_EQ(browse("e\x1b"), -1);
  EXPECT_EQ(pages_drawn(), 1);
  // The bell is still the last byte, so Escape itself prints nothing.
  EXPECT_EQ(output().back(), '\a');
  EXPECT_EQ(browse("+"), -1);
}

TEST_F(UtilityBrowserTest, TheListStaysWithinTheFileBuffer) {
  // Room for ten whole entries and five bytes over; the remainder must not receive part of an
  // eleventh.
  FileBuffer small(10 * DOS_LIST_ENTRY_SIZE + 5);
  UtilityContext small_context{V3_UTILITY, screen, small, store, files, drives, server_screen};
  put_numbered_files(40);
  drives.drives[0].insert(drives.drives[0].begin(), dos_entry("SKIP", "COM"));
  EXPECT_EQ(scan_dos_directory(small_context, 0), 10);
  // Entries are packed 11 bytes apart, so the tenth starts at byte 99. It is F10 because SKIP.COM,
  // though first on the drive, takes no place.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(small.data.data()) + 9 * 11, 11), "F10     TXT");
  EXPECT_EQ(small.count, 0);  // the list leaves the byte count alone
}

}  // namespace
}  // namespace crate
