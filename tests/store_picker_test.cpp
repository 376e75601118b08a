/*
 * Drives the store's two pickers with scripted keys and checks the exact screen text, the returned
 * status and the store state left behind. Keys are queued before a picker runs, so one string
 * holds refused keys followed by the one that ends it. Refused keys show up as bells in the
 * expected output, and the accepted key as its upper-case echo. Letters on screen number the
 * choices, while file names take their letter from the directory slot.
 */
#include "utility/store_picker.h"

#include <gtest/gtest.h>

#include "utility_test_support.h"

namespace crate {
namespace {

using utility_test::crlf;
using utility_test::UtilityFixture;

constexpr std::string_view GAP = "          ";  // after an entry in the left column
constexpr std::string_view NEXT_LINE = "\r\n\r";
const std::string CHOICE_PROMPT = crlf("\n\n\rWhich is your choice? ");

class UtilityPickerTest : public UtilityFixture {
 protected:
  int choose_directory(std::string_view keys) {
    type(keys);
    return choose_store_directory(context, name);
  }
  int choose_file(std::string_view keys) {
    type(keys);
    return choose_store_file(context);
  }
  std::string templates() const {
    return std::string(store.directory_file_name.data()) + " " + store.data_file_name.data();
  }

  StoreName name{};
};

TEST_F(UtilityPickerTest, DirectoryListingLettersOnlySubDirectories) {
  // The free entry in slot 2 is skipped without leaving a hole, so BUDGET.CA starts the second
  // row.
  put_directory('0', {"NOTES.DO", "WORK.SD", "", "BUDGET.CA", "GAMES.SD", "X.BA"});
  // Only A and B are on offer: c rings the bell, then b picks GAMES.SD.
  EXPECT_EQ(choose_directory("cb"), 0);
  EXPECT_EQ(output(), crlf("\n\n\r0 - Main Directory\n\r") + "    NOTES.DO " + std::string(GAP) + "A - WORK.SD  " +
                          std::string(NEXT_LINE) + "    BUDGET.CA" + std::string(GAP) + "B - GAMES.SD " +
                          std::string(NEXT_LINE) + "    X.BA     " + std::string(GAP) + CHOICE_PROMPT + "\aB");
  // The sub-directory of slot 4 has the letter E; its directory file is made.
  EXPECT_EQ(std::string(name.data()), "GAMES.SD ");
  // Slot 4 gives 'A' + 4 = E in both templates; the data file's slot letter stays ? because no
  // file is chosen yet.
  EXPECT_EQ(templates(), "DIRYE.DSK FILEE?.DSK");
  ASSERT_EQ(files.files.count("DIRYE.DSK"), 1u);
  // A blank directory file: 2 bytes of length word plus 19 entries of 11 bytes.
  EXPECT_EQ(files.files["DIRYE.DSK"].size(), 211u);
}

TEST_F(UtilityPickerTest, ZeroKeepsTheMainDirectory) {
  put_directory('0', {"WORK.SD"});
  // Starts away from the main directory, at letter A, so the 0 key has to bring the templates
  // back.
  store.set_directory_letter(0);
  EXPECT_EQ(choose_directory("0"), 0);
  EXPECT_EQ(std::string(name.data()), "MAIN     ");
  EXPECT_EQ(templates(), "DIRY0.DSK FILE0?.DSK");
  EXPECT_TRUE(output().ends_with(CHOICE_PROMPT + "0"));
}

TEST_F(UtilityPickerTest, DirectoryPickerBackKeysAndAnEmptyMainDirectory) {
  EXPECT_EQ(choose_directory("a\x1b"), -1);
  EXPECT_EQ(output(), crlf("\n\n\r0 - Main Directory\n\r") + CHOICE_PROMPT + "\a");
  EXPECT_EQ(choose_directory("+"), -1);
}

TEST_F(UtilityPickerTest, DirectoryThatCannotBeRead) {
  files.refuse_create = "DIRY0.DSK";  // missing, and cannot be made
  type("x");
  EXPECT_EQ(choose_store_directory(context, name), -1);
  EXPECT_TRUE(shown_error("cant get directory"));

  console.output.clear();
  // The main directory now reads, so the failure comes from making the directory file of the
  // chosen WORK.SD, slot 0 and so letter A.
  files.refuse_create = "DIRYA.DSK";
  put_directory('0', {"WORK.SD"});
  EXPECT_EQ(choose_directory("ax"), -1);
  EXPECT_TRUE(shown_error("cant get directory"));
}

TEST_F(UtilityPickerTest, FileListingLettersDocumentsAndSpreadsheets) {
  put_directory('E', {"MEMO.DO", "SUB.SD", "", "BUDGET.CA", "PROG.BA"});
  store.set_directory_letter(4);
  // The file picker takes no directory argument, so the table of DIRYE.DSK is loaded here first.
  ASSERT_EQ(store.read_directory(), 0);
  // There is no main directory choice here, so 0 rings the bell as c does; b then picks BUDGET.CA.
  EXPECT_EQ(choose_file("0cb"), 0);
  EXPECT_EQ(output(), crlf(V3_UTILITY.file_picker_header) + "A - MEMO.DO  " + std::string(GAP) + "    SUB.SD   " +
                          std::string(NEXT_LINE) + "B - BUDGET.CA" + std::string(GAP) + "    PROG.BA  " +
                          std::string(NEXT_LINE) + CHOICE_PROMPT + "\a\aB");
  // Choice B is the second lettered entry but lies in slot 3, as SUB.SD and the free entry count
  // as slots; slot 3 gives the D of FILEED.DSK.
  EXPECT_EQ(store.current_slot, 3);
  EXPECT_EQ(templates(), "DIRYE.DSK FILEED.DSK");
}

TEST_F(UtilityPickerTest, AnEmptyFileListingLeavesOnlyByTheBackKeys) {
  ASSERT_EQ(store.read_directory(), 0);
  EXPECT_EQ(choose_file("a0\x1b"), -1);
  EXPECT_EQ(output(), crlf(V3_UTILITY.file_picker_header) + CHOICE_PROMPT + "\a\a");
}

TEST_F(UtilityPickerTest, EntryTests) {
  struct Case {
    std::string_view name;
    bool subdirectory, transferable;
  };
  // The dot may stand at different positions. MEMO.DOC passes although a character follows .DO,
  // while a lone D after the dot is not enough.
  const Case cases[] = {
      {"WORK.SD", true, false},    {"AB.CA", false, true},    {"ABCDEF.DO", false, true},
      {"ABCDEFG.D", false, false}, {"MEMO.DOC", false, true}, {"X.BA", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    DirectoryEntry entry;
    const std::string bytes = fakes::directory_entry(c.name);
    std::copy(bytes.begin(), bytes.end(), entry.begin());
    EXPECT_EQ(is_subdirectory_entry(entry), c.subdirectory);
    EXPECT_EQ(is_transferable_entry(V3_UTILITY, entry), c.transferable);
  }
}

// The V1.0 listing shows only what can be chosen, documents only, free
// entries included.
TEST_F(UtilityPickerTest, ListingOfTheV1Profile) {
  UtilityContext v1{V1_UTILITY, screen, buffer, store, files, drives, server_screen};
  put_directory('0', {"A.DO", "B.CA", " OTES.DO", "C.BA", "D.DO"});
  ASSERT_EQ(store.read_directory(), 0);
  ChoiceTable table{};
  EXPECT_EQ(list_transferable_files(v1, table), 3);
  EXPECT_EQ(output(), "A - A.DO     " + std::string(GAP) + "B -  OTES.DO " + std::string(NEXT_LINE) + "C - D.DO     " +
                          std::string(GAP));
  // The table maps a choice's index to its slot: B is slot 2 and C is slot 4, since B.CA and C.BA
  // get no letter.
  EXPECT_EQ(table[1], 2);
  EXPECT_EQ(table[2], 4);
}

}  // namespace
}  // namespace crate
