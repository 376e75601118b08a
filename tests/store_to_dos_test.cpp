/*
 * Drives the copy of one stored file out to a DOS file by typing key scripts at the transfer and
 * comparing the screen output and the files it leaves. A script answers the questions in order:
 * directory, file, drive, DOS name, and a final k for the error prompt where a failure is
 * expected. The fixture tests run over fake files, drives and console. The host tests put the same
 * transfer on real files in the current directory, with symbolic links standing for drives, to
 * cover links and permissions.
 */
#include "utility/store_to_dos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/drives_posix.h"
#include "platform/files_posix.h"
#include "platform/store_lock_posix.h"
#include "utility/visicalc_export.h"
#include "fakes/temp_cwd.h"
#include "fakes/unprivileged.h"
#include "utility_test_support.h"

namespace crate {
namespace {

using utility_test::byte_vector;
using utility_test::Bytes;
using utility_test::crlf;
using utility_test::text_of;
using utility_test::UtilityFixture;
using utility_test::operator+;

// A spreadsheet of one label cell A1 "HI".
const Bytes SHEET = Bytes(SHEET_HEADER_SIZE, 0) + Bytes{1, 1, 6, 'H', 'I', 0xEE, END_OF_SHEET};
const std::string SHEET_TEXT = ">A1:\"HI\r\n" + std::string(VC_CLOSING_COMMANDS) + std::string(45, '\0');
// The closing 0x1A counts as data: a document copied out must still end with it.
const Bytes MEMO = byte_vector("hello\r\n\x1a");

class UtilityStoreToDosTest : public UtilityFixture {
 protected:
  // Entries and data files pair by position: key a picks MEMO.DO, whose bytes are in FILE0A.DSK,
  // and key b picks BUDGET.CA in FILE0B.DSK.
  UtilityStoreToDosTest() {
    put_directory('0', {"MEMO.DO", "BUDGET.CA", "WORK.SD"});
    put_data_file("FILE0A.DSK", MEMO);
    put_data_file("FILE0B.DSK", SHEET);
  }
  // The script must fit the questions exactly. A key left over fails the test, so a trailing k
  // belongs only where an error prompt waits for it. The handle check holds on failing and
  // abandoned transfers too.
  void run(std::string_view keys) {
    type(keys);
    transfer_store_to_dos(context);
    EXPECT_EQ(console.keys_left(), 0u);
    EXPECT_EQ(files.open_handles(), 0);
  }
  // A missing file reads as "(none)", so a comparison fails with a readable value.
  std::string dos_file(const std::string& name) { return files.contains(name) ? files.text(name) : "(none)"; }
  static std::string name_prompt(std::string_view offered) {
    return crlf("\n\n\rWe are creating a DOS file.\n\rPress the ENTER key for file \"" + std::string(offered) +
                "\", or\n\rType the DOS file name: ");
  }
};

TEST_F(UtilityStoreToDosTest, OfferedNames) {
  struct Case {
    std::string_view stored, offered;
    bool visicalc;
  };
  // The type decides the conversion: .CA gives .VC and sets the flag, .DO gives .TXT. MY-DOC loses
  // the '-' and what follows it, and #1 falls back to DEFAULT.
  const Case cases[] = {
      {"MEMO.DO", "MEMO.TXT", false},  {"BUDGET.CA", "BUDGET.VC", true},   {"MY-DOC.DO", "MY.TXT", false},
      {"#1.DO", "DEFAULT.TXT", false}, {"ABCDEF.DO", "ABCDEF.TXT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored));
    put_directory('0', {std::string(c.stored)});
    // The directory was just rewritten in the fake files, so the store has to read it again before
    // slot 0 names this case's entry.
    ASSERT_EQ(store.read_directory(), 0);
    store.current_slot = 0;
    // Starts as the opposite of the expected value, so the check passes only if the call really
    // sets it.
    bool visicalc = !c.visicalc;
    EXPECT_EQ(make_default_dos_name(context, visicalc).view(), c.offered);
    EXPECT_EQ(visicalc, c.visicalc);
  }
}

TEST_F(UtilityStoreToDosTest, ADocumentIsCopiedByteForByte) {
  run("0a\r\r");
  EXPECT_EQ(dos_file("MEMO.TXT"), text_of(MEMO));
  const std::string& out = output();
  EXPECT_TRUE(out.starts_with("\x1b[H\x1b[J" + crlf("\n\r     Select the CRATE directory that"
                                                    "\n\r     contains the M100 file to transfer."
                                                    "\n\n\r0 - Main Directory\n\r")));
  EXPECT_TRUE(shown("0\x1b[H\x1b[JDIRECTORY - MAIN     " + crlf(V3_UTILITY.file_picker_header)));
  // The typed a appears as A. Enter at the drive question picks the default drive, so the name
  // offered next has no drive in front.
  EXPECT_TRUE(shown("A" +
                    crlf("\n\n\rThe M100 file has been selected.\n\rLets transfer to a DOS file."
                         "\n\rWhat drive will we write to? (A/B...) : ") +
                    name_prompt("MEMO.TXT")));
  EXPECT_TRUE(out.ends_with(name_prompt("MEMO.TXT")));  // success shows nothing more
}

TEST_F(UtilityStoreToDosTest, ASpreadsheetIsConverted) {
  run("0b\r\r");
  EXPECT_EQ(dos_file("BUDGET.VC"), SHEET_TEXT);
}

TEST_F(UtilityStoreToDosTest, TheDriveGoesInFrontOfTheNames) {
  struct Case {
    std::string_view keys, created;
  };
  // The third key is the drive: b puts B: before the offered or the typed name, while a blank,
  // like Enter, means the default drive. Typed names come out in upper case.
  const Case cases[] = {
      {"0ab\r", "B:MEMO.TXT"},
      {"0abOUT.TXT\r", "B:OUT.TXT"},
      {"0a out.txt\r", "OUT.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.created));
    files.files.erase(std::string(c.created));
    run(c.keys);
    EXPECT_EQ(dos_file(std::string(c.created)), text_of(MEMO));
  }
  EXPECT_TRUE(shown(name_prompt("B:MEMO.TXT")));
}

TEST_F(UtilityStoreToDosTest, ADoubledDrivePrefixCannotBeCreated) {
  // The chosen drive is put before whatever is typed, giving B:C:OUT.TXT, which cannot be created.
  run("0abC:OUT.TXT\rk");
  EXPECT_TRUE(shown_error("Can't open file for write"));
  EXPECT_EQ(files.files.count("B:C:OUT.TXT"), 0u);
}

TEST_F(UtilityStoreToDosTest, AnExistingDosFileIsReplaced) {
  // The old contents are longer than MEMO, so a write over them without truncation would leave a
  // tail and fail the comparison.
  files.files["MEMO.TXT"] = byte_vector("old contents, longer than the new ones");
  run("0a\r\r");
  EXPECT_EQ(dos_file("MEMO.TXT"), text_of(MEMO));
}

// The default drive is the store's own directory: a copy out there never
// replaces a store file or a server's line (COM1, COM2), whatever the letter
// case, plain or converted, and neither does one through a drive that leads
// back to it (C: here).
TEST_F(UtilityStoreToDosTest, StoreFilesAreNeverReplaced) {
  // Drives count from A as 1, so 3 is C:.
  drives.current_directory_drives.insert(3);
  files.files["CTRL.MDM"] = byte_vector("1");
  files.files["IBMPC.D"] = byte_vector("definition");
  // Taken after the last setup file is added; each refused copy must leave the whole file set
  // equal to it.
  const auto store_files = files.files;
  // The names are judged by their form and not by whether such a file exists: FILEZZ.DSK is
  // refused as well. An extra letter after .DSK or blanks at the end do not get a name past the
  // check, and 0b shows that the converting path refuses too.
  for (const std::string keys :
       {"0a\rFILE0A.DSK\rk", "0a diry0.dsk\rk", "0a File0b.Dsk\rk", "0b FILE0A.DSK\rk", "0a DIRYS.DSK\rk",
        "0a FILEZZ.DSK\rk", "0a ctrl.mdm\rk", "0a IBMPC.D\rk", "0a FILE0A.DSKX\rk", "0a FILE0A.DSK  \rk",
        "0acdiry0.dsk\rk", "0acFILE0B.DSK\rk", "0a COM1\rk", "0a com2\rk", "0acCom1\rk"}) {
    SCOPED_TRACE(testing::PrintToString(keys));
    console = fakes::FakeConsole();
    run(keys);
    EXPECT_TRUE(output().ends_with(error_prompt("Can't open file for write")));
    EXPECT_EQ(files.files, store_files);
  }
  // Other names on the default drive, and store names on another drive, are DOS files like any.
  for (const std::string name : {"FILE0A.TXT", "DIRY00.DSK", "FILE0.DSK", "CTRL.TXT", "B:FILE0A.DSK", "B:DIRY0.DSK"}) {
    SCOPED_TRACE(name);
    console = fakes::FakeConsole();
    // B:FILE0A.DSK becomes the keys 0ab, FILE0A.DSK and Enter; a name without a drive gets a blank
    // at the drive question.
    run(name.starts_with("B:") ? "0ab" + name.substr(2) + "\r" : "0a " + name + "\r");
    EXPECT_EQ(dos_file(name), text_of(MEMO));
  }
}

TEST_F(UtilityStoreToDosTest, ReadingTheStoredFileFails) {
  struct Case {
    const char* message;
    Bytes data_file;  // empty: none
  };
  // A data file starts with its length in two bytes, low byte first. One byte alone is no length,
  // {5, 0} promises five bytes where three follow, and {0x30, 0x75} is 0x7530, or 30000.
  const Case cases[] = {
      {"Can't open file for read", {}},
      {"cant read file size", {5}},
      {"cant read file data", {5, 0, 'a', 'b', 'c'}},
      {"cant read file data", {0x30, 0x75, 'a', 'b'}},  // 30000 bytes: more than the buffer holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    console = fakes::FakeConsole();
    files.files.erase("FILE0A.DSK");
    if (!c.data_file.empty()) files.files["FILE0A.DSK"] = c.data_file;
    buffer.data[0] = 0;
    // The stored file is read before the drive is asked for, so k already answers the error
    // prompt.
    run("0ak");
    EXPECT_TRUE(output().ends_with(error_prompt(c.message)));
    EXPECT_LE(buffer.count, buffer.size());
    EXPECT_EQ(files.files.count("MEMO.TXT"), 0u);
  }
  EXPECT_EQ(buffer.data[0], 0);  // nothing of the oversized file was read
}

TEST_F(UtilityStoreToDosTest, WritingTheDosFileFails) {
  // Counts writes from 0, so the first one falls short. The partial DOS file must not remain.
  files.short_write_at = 0;
  run("0a\r\rk");
  EXPECT_TRUE(shown_error("cant write file data"));
  EXPECT_EQ(files.files.count("MEMO.TXT"), 0u);

  console = fakes::FakeConsole();
  // The number of writes made so far is the index of the next one, so the spreadsheet's first
  // write falls short. The converting path words its message differently from the plain copy.
  files.short_write_at = static_cast<int>(files.writes.size());
  run("0b\r\rk");
  EXPECT_TRUE(shown_error("Can't write file data"));
}

TEST_F(UtilityStoreToDosTest, BackKeysAtEveryQuestionWriteNothing) {
  // One script for each question: directory, file, drive, then the name on the default drive and
  // on drive B.
  for (const std::string keys : {"\x1b", "0+", "0a\x1b", "0a\r\x1b", "0ab+"}) {
    SCOPED_TRACE(testing::PrintToString(keys));
    console = fakes::FakeConsole();
    run(keys);
    EXPECT_EQ(files.writes.size(), 0u);
  }
}

// The utility over the host's files and drives in the current directory.
struct HostUtility {
  HostUtility() { store.select_main_directory(); }
  // Runs one copy out with these keys: the error prompt's message, if any.
  std::string run(std::string_view keys) {
    // Output from an earlier run must go first, or its error would be found again.
    console.output.clear();
    console.type(keys);
    transfer_store_to_dos(context);
    const std::size_t error = console.output.rfind("ERROR - ");
    return error == std::string::npos ? "" : console.output.substr(error);
  }

  // Members are built in the order declared, so each one must stay below those it is given;
  // context takes most of the others and comes last.
  PosixFiles files;
  PosixDrives drives;
  CurrentRequest request;
  PosixStoreLock lock;
  Store store{files, lock, request};
  FileBuffer buffer{29500};
  fakes::FakeConsole console;
  utility_test::GuardedConsole guarded{console};
  AnsiUtilityScreen screen{guarded};
  fakes::RecordingScreen banner;
  UtilityContext context{V3_UTILITY, screen, buffer, store, files, drives, banner};
};

// run() returns everything from the error to the end of the output, so equality with this also
// shows that nothing was printed after the prompt.
const std::string CANT_OPEN_FOR_WRITE = "ERROR - Can't open file for write,  press any key for menu.\a";

// The same on the host: drive B is the directory behind the link "B:".
TEST(UtilityStoreToDosHostTest, DrivePrefixesOnTheHost) {
  namespace fs = std::filesystem;
  // The current directory belongs to the whole process, so it is kept here and restored at the end
  // for the tests that follow.
  const fs::path old_directory = fs::current_path();
  const fs::path root = fs::temp_directory_path() / "crate_utility_store_to_dos";
  fs::remove_all(root);
  fs::create_directories(root / "other");
  fs::create_directory_symlink(root / "other", root / "B:");
  fs::create_directory_symlink(".", root / "D:");  // back to the store's own directory
  fs::current_path(root);
  {
    HostUtility utility;
    ASSERT_EQ(utility.store.read_directory(), 0);
    // Seven characters of name, two blanks of padding and the closing NUL.
    utility.request.file_name = StoreName{'M', 'E', 'M', 'O', '.', 'D', 'O', ' ', ' ', '\0'};
    // A free slot has to be found before the name is stored in it, and the directory reaches the
    // disk only with the write.
    ASSERT_EQ(utility.store.find_free_entry(), 0);
    utility.store.store_entry_name();
    ASSERT_EQ(utility.store.write_directory(), 0);
    {
      std::ofstream data("FILE0A.DSK", std::ios::binary);
      // The length is given because the data holds a NUL, and the literal is split so that "ab" is
      // not read as more digits of the \x00 escape.
      data.write(
          "\x03\x00"
          "ab\x1a",
          5);
    }
    utility.run(
        "0ab"
        "out.txt\r");
    EXPECT_EQ(utility.run("0abC:OUT.TXT\rk"), CANT_OPEN_FOR_WRITE);
    utility.run("0ab\r");
    // The first goes by the default drive, the second by D:, which links back to the same
    // directory.
    for (const char* keys : {"0a file0a.dsk\rk", "0adDiry0.Dsk\rk"}) {
      SCOPED_TRACE(keys);
      EXPECT_EQ(utility.run(keys), CANT_OPEN_FOR_WRITE);
    }
  }
  std::ifstream data(root / "FILE0A.DSK", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(data), {}), std::string("\x03\x00"
                                                                               "ab\x1a",
                                                                               5));
  EXPECT_EQ(fs::file_size(root / "DIRY0.DSK"), 211u);
  std::ifstream out(root / "other" / "OUT.TXT", std::ios::binary);
  // The two length bytes stay behind in the store; only the three bytes of data are copied.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out), {}), "ab\x1a");
  EXPECT_TRUE(fs::exists(root / "other" / "MEMO.TXT"));
  EXPECT_FALSE(fs::exists(root / "other" / "C:OUT.TXT"));
  // Comes before the removal, so the process does not stand in a deleted directory.
  fs::current_path(old_directory);
  fs::remove_all(root);
}

// A host file that the user may not write is not replaced by a copy out
// (the rename would need only the directory's permission).
TEST(UtilityStoreToDosHostTest, AReadOnlyDosFileIsNotReplaced) {
  namespace fs = std::filesystem;
  fakes::TempCwd home;
  fakes::TempCwd::write_file("DIRY0.DSK", fakes::directory_image({"MEMO.DO"}));
  fakes::TempCwd::write_file("FILE0A.DSK", fakes::data_image("ab\x1a"));
  fakes::TempCwd::write_file("MEMO.TXT", "read-only");
  fs::permissions("MEMO.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Permission bits do not stop root, so the copy runs as another user; no report means that was
  // not possible.
  const std::optional<std::string> report = fakes::run_unprivileged([] { return HostUtility().run("0a\r\rk"); });
  if (!report) GTEST_SKIP() << "no unprivileged user to run as (root may write every file)";
  EXPECT_EQ(*report, CANT_OPEN_FOR_WRITE);
  EXPECT_EQ(fakes::TempCwd::read_file("MEMO.TXT"), "read-only");
}

// A DOS name that is a symbolic link is written where the link leads, and
// the link stays; one that leads to a file of the store is refused as that
// file's own name is, from the default drive or from another.
TEST(UtilityStoreToDosHostTest, ADosNameThatIsALinkIsWrittenWhereItLeads) {
  namespace fs = std::filesystem;
  fakes::TempCwd home;
  fakes::TempCwd::write_file("DIRY0.DSK", fakes::directory_image({"MEMO.DO"}));
  fakes::TempCwd::write_file("FILE0A.DSK", fakes::data_image("ab\x1a"));
  fs::create_directories("far/other");
  fakes::TempCwd::write_file("far/good.txt", "old");
  fs::create_symlink("far/good.txt", "GOOD.TXT");
  // The target's letter case differs from DIRY0.DSK, and the copy must still be refused.
  fs::create_symlink("diry0.dsk", "STORE.TXT");
  fs::create_directory_symlink("far/other", "B:");
  // A relative link starts from its own directory, so this leads from far/other up to the store's
  // FILE0A.DSK.
  fs::create_symlink("../../FILE0A.DSK", "far/other/BACK.TXT");
  const std::string directory = fakes::TempCwd::read_file("DIRY0.DSK");
  {
    HostUtility utility;
    EXPECT_EQ(utility.run("0a good.txt\r"), "");
    for (const char* keys : {"0a store.txt\rk", "0abBACK.TXT\rk"}) {
      SCOPED_TRACE(keys);
      EXPECT_EQ(utility.run(keys), CANT_OPEN_FOR_WRITE);
    }
  }
  EXPECT_TRUE(fs::is_symlink("GOOD.TXT"));
  EXPECT_EQ(fakes::TempCwd::read_file("far/good.txt"), "ab\x1a");
  EXPECT_EQ(fakes::TempCwd::read_file("DIRY0.DSK"), directory);
  EXPECT_EQ(fakes::TempCwd::read_file("FILE0A.DSK"), fakes::data_image("ab\x1a"));
}

}  // namespace
}  // namespace crate
