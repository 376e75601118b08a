// The directory search over the host's drives: the 8.3 filter, upper case,
// sorting, stopping early and drives that are not ready.
#include "platform/drives_posix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/temp_cwd.h"

namespace crate {
namespace {

namespace fs = std::filesystem;
using fakes::TempCwd;

class DrivesPosixTest : public ::testing::Test {
 protected:
  // Collects the names in the order the search visits them. result receives what list() returned:
  // the number of names visited, or -1 for a drive that is not ready.
  std::vector<std::string> listed(int drive, int* result = nullptr, int stop_after = 1000) {
    std::vector<std::string> names;
    const int count = drives_.list(drive, [&](const DosDirectoryName& name) {
      names.emplace_back(name.begin(), name.end());
      // The name is added before the test, so stop_after 2 keeps two names and the second visit
      // ends the search.
      return static_cast<int>(names.size()) < stop_after;
    });
    if (result != nullptr) *result = count;
    return names;
  }

  TempCwd cwd_;
  PosixDrives drives_;
};

TEST_F(DrivesPosixTest, OrdinaryFilesThatFit83InUpperCaseAndSorted) {
  // Dup.txt and DUP.TXT become the same name in upper case, and the list below shows it once.
  for (const char* name : {"notes.do", "README", "a.b", "TOOLONGNAME.TXT", "x.text", ".hidden", "two.dots.x",
                           "sp ace.do", "Dup.txt", "DUP.TXT"}) {
    TempCwd::write_file(name, "x");
  }
  fs::create_directory("subdir");
  // A link to an ordinary file is listed under the link's own name; a broken link and one to a
  // directory are left out.
  fs::create_symlink("notes.do", "link.ba");
  fs::create_symlink("nowhere", "broken.do");
  fs::create_symlink("subdir", "dirlink");
  int count = 0;
  EXPECT_EQ(listed(0, &count),
            (std::vector<std::string>{"A       B  ", "DUP     TXT", "LINK    BA ", "NOTES   DO ", "README     "}));
  EXPECT_EQ(count, 5);
}

TEST_F(DrivesPosixTest, VisitCanStopTheSearch) {
  for (const char* name : {"A", "B", "C"}) TempCwd::write_file(name, "x");
  int count = 0;
  EXPECT_EQ(listed(0, &count, 2), (std::vector<std::string>{"A          ", "B          "}));
  // The visit that stops the search is counted too.
  EXPECT_EQ(count, 2);
}

TEST_F(DrivesPosixTest, DrivesAreTheEntriesOfTheCurrentDirectory) {
  fs::create_directory("floppy");
  TempCwd::write_file("floppy/game.ba", "x");
  fs::create_directory_symlink("floppy", "C:");
  TempCwd::write_file("D:", "a file, not a directory");
  EXPECT_EQ(listed(3), std::vector<std::string>{"GAME    BA "});
  int result = 0;
  // A: and B: do not exist, D: is a file, and 17 and -1 are outside the drive range; the result is
  // the same -1.
  for (const int drive : {1, 2, 4, 17, -1}) {
    SCOPED_TRACE(drive);
    EXPECT_TRUE(listed(drive, &result).empty());
    EXPECT_EQ(result, -1);
  }
  EXPECT_TRUE(listed(0, &result).empty()) << "\"D:\" has no 8.3 name";
  // A ready drive with nothing to show gives 0, which callers can tell from the -1 above.
  EXPECT_EQ(result, 0);
}

// The store lives in the current directory; a drive may lead back to it.
TEST_F(DrivesPosixTest, DrivesThatLeadBackToTheCurrentDirectory) {
  fs::create_directory("floppy");
  fs::create_directory_symlink(".", "B:");
  fs::create_directory_symlink(fs::current_path(), "C:");
  fs::create_directory_symlink("floppy", "D:");
  // This target is spelled differently but resolves to the current directory, so comparing path
  // text would not be enough.
  fs::create_directory_symlink("floppy/..", "E:");
  TempCwd::write_file("G:", "a file, not a directory");
  struct Case {
    int drive;
    bool current;
  };
  // Drive 4 is a real directory elsewhere, 6 is missing and 7 is a file; like the numbers out of
  // range, they give false and not an error.
  const Case cases[] = {{0, true},  {2, true},  {3, true},   {4, false}, {5, true},
                        {6, false}, {7, false}, {17, false}, {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive);
    EXPECT_EQ(drives_.is_current_directory(c.drive), c.current);
  }
}

}  // namespace
}  // namespace crate
