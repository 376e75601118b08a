#include "utility/dos_to_store.h"

#include <gtest/gtest.h>

#include "utility_test_support.h"

namespace crate {
namespace {

using utility_test::Bytes;
using utility_test::operator+;
using fakes::dos_entry;
using utility_test::byte_vector;
using utility_test::crlf;
using utility_test::text_of;
using utility_test::UtilityFixture;

class UtilityDosToStoreTest : public UtilityFixture {
 protected:
  std::string file_name() const { return std::string(request.file_name.data()); }
  void set_name(std::string_view name) {
    request.file_name = BLANK_NAME;
    std::copy(name.begin(), name.end(), request.file_name.begin());
  }
  // The M100 name prompt as the dialogue writes it.
  static std::string name_prompt(std::string_view offered) {
    return crlf("\n\n\rWe are creating a M100 file.\n\rPress ENTER key for file \"" + std::string(offered) +
                "\", or\n\rType the M100 file name: ");
  }
};

TEST_F(UtilityDosToStoreTest, ReadingADosFileUpToItsFirst26) {
  struct Case {
    const char* what;
    Bytes file;
    std::size_t count;  // 0: refused with "file too big"
  };
  const Case cases[] = {
      {"empty", {}, 1},
      {"a 26 in the middle",
       byte_vector("AB\x1a"
                   "CD"),
       3},
      {"29400 bytes without a 26", Bytes(29400, 'x'), 29401},
      {"29401 bytes without a 26", Bytes(29401, 'x'), 0},
      {"29401 bytes ending in 26", Bytes(29400, 'x') + Bytes{26}, 29401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    console.output.clear();
    files.files["IN.TXT"] = c.file;
    type("k");
    EXPECT_EQ(read_dos_file(context, "IN.TXT"), c.count == 0 ? -1 : 0);
    EXPECT_EQ(files.open_handles(), 0);
    if (c.count == 0) {
      EXPECT_TRUE(shown_error("file too big"));
      continue;
    }
    EXPECT_EQ(buffer.count, c.count);
    EXPECT_EQ(buffer.data[c.count - 1], 26);
    EXPECT_EQ(console.keys_left(), 1u);  // no error prompt
    console = fakes::FakeConsole();
  }
}

TEST_F(UtilityDosToStoreTest, ReadFailures) {
  type("kk");
  EXPECT_EQ(read_dos_file(context, "MISSING.TXT"), -1);
  EXPECT_TRUE(shown_error("cant open file"));
  files.files["IN.TXT"] = byte_vector("abc");
  files.read_error_at = 1;  // the read after the first block
  EXPECT_EQ(read_dos_file(context, "IN.TXT"), -1);
  EXPECT_TRUE(shown_error("cant read file"));
  EXPECT_EQ(files.open_handles(), 0);
}

// The file comes in blocks: one read when the block holds the 26, one more
// for the end of a file without one.
TEST_F(UtilityDosToStoreTest, ReadingTakesBlocksNotBytes) {
  struct Case {
    const char* what;
    Bytes file;
    int reads;
  };
  const Case cases[] = {
      {"24 bytes ending in 26", Bytes(23, 'x') + Bytes{26}, 1},
      {"24 bytes without a 26", Bytes(24, 'x'), 2},
      {"a 26 in the middle",
       byte_vector("AB\x1a"
                   "CD"),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files.files["IN.TXT"] = c.file;
    files.reads = 0;
    EXPECT_EQ(read_dos_file(context, "IN.TXT"), 0);
    EXPECT_EQ(files.reads, c.reads);
  }
}

// The profile's limit counts: V1.0 takes at most 24477 bytes.
TEST_F(UtilityDosToStoreTest, TheLimitComesFromTheProfile) {
  FileBuffer v1_buffer(24576);
  UtilityContext v1{V1_UTILITY, screen, v1_buffer, store, files, drives, server_screen};
  files.files["IN.TXT"] = Bytes(24476, 'x') + Bytes{26};
  EXPECT_EQ(read_dos_file(v1, "IN.TXT"), 0);
  files.files["IN.TXT"] = Bytes(24477, 'x');
  type("k");
  EXPECT_EQ(read_dos_file(v1, "IN.TXT"), -1);
  EXPECT_TRUE(shown_error("file too big"));
}

TEST_F(UtilityDosToStoreTest, OfferedNames) {
  struct Case {
    std::string_view dos, offered;
  };
  const Case cases[] = {
      {"REPORT.TXT", "REPORT.DO"},
      {"LONGNAME.TXT", "LONGNAME.DO"},
      {"A:LONGNAME.TXT", "LONGNAM.DO"},
      {"README", "README.DO"},
      {"B:X", "X.DO"},
      {"NINECHARS", "NINECHARS.DO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dos));
    EXPECT_EQ(make_default_m100_name(c.dos).view(), c.offered);
  }
}

TEST_F(UtilityDosToStoreTest, CheckingTheTypedName) {
  struct Case {
    std::string_view typed, offered, stored;  // stored empty: refused
  };
  const Case cases[] = {
      {"  MEMO  ", "X.DO", "MEMO.DO  "},
      {"MEMO.DOC", "X.DO", "MEMO.DO  "},
      {"MEMO.TXT", "X.DO", ""},
      {".DO", "X.DO", ""},
      {"ABCDEFG", "X.DO", ""},
      {"ABCDEF.DO", "", "ABCDEF.DO"},
      {"   ", "REPORT.DO", "REPORT.DO"},
      {"", "LONGNAME.DO", ""},
      {"", "", ""},
      {"AB CD", "", "AB CD.DO "},
      {"MEMO.D", "X.DO", ""},
      {"MEMO   .DO", "", "MEMO.DO  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
    request.file_name = BLANK_NAME;
    EXPECT_EQ(validate_m100_name(c.typed, c.offered, request), c.stored.empty() ? -1 : 0);
    if (!c.stored.empty()) {
      EXPECT_EQ(file_name(), c.stored);
    }
  }
}

TEST_F(UtilityDosToStoreTest, WritingANewFileAndReplacingAnOldOne) {
  put_directory('0', {"OLD.DO"});
  buffer.data[0] = 'h';
  buffer.data[1] = 26;
  buffer.count = 2;
  set_name("NEW.DO");
  EXPECT_EQ(write_store_file(context), 0);
  EXPECT_EQ(files.files["FILE0B.DSK"], (Bytes{2, 0, 'h', 26}));  // length word, the bytes
  EXPECT_EQ(text_of(files.files["DIRY0.DSK"]).substr(2 + 11, 11), "NEW.DO   \r\n");

  const std::size_t writes = files.writes.size();
  set_name("OLD.DO");
  EXPECT_EQ(write_store_file(context), 0);
  EXPECT_EQ(files.files["FILE0A.DSK"], (Bytes{2, 0, 'h', 26}));
  EXPECT_EQ(files.writes.size(), writes + 2);  // the data file only, not the directory
}

TEST_F(UtilityDosToStoreTest, StoreWriteFailures) {
  // The data file is written before the new name enters the directory: no
  // failure leaves NEW.DO listed, at worst its data file unlisted.
  struct Case {
    const char* message;
    std::function<void(UtilityDosToStoreTest&)> arrange;
    bool data_file_left;
  };
  const Case cases[] = {
      {"cant read diry", [](auto& t) { t.files.read_error_at = 0; }, false},
      {"cant read diry", [](auto& t) { t.lock.fail_next_acquire = true; }, false},
      {"cant read diry", [](auto& t) { t.files.files["DIRY0.DSK"].resize(100); }, false},  // damaged
      {"directory full", [](auto& t) { t.put_directory('0', std::vector<std::string_view>(19, "F.DO")); }, false},
      {"cant make file", [](auto& t) { t.files.refuse_create = "FILE0B.DSK"; }, false},
      // A new name's directory is written aside first (writes 0 and 1),
      // then the data file (2 and 3); a failure leaves nothing behind.
      {"cant write file size", [](auto& t) { t.files.short_write_at = 2; }, false},
      {"cant write file data", [](auto& t) { t.files.short_write_at = 3; }, false},
      {"cant write directory", [](auto& t) { t.files.refuse_create = "DIRY0.DSK"; }, false},
      {"cant write directory", [](auto& t) { t.files.short_write_at = 0; }, false},  // a full disk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    files = fakes::FakeFiles();
    console = fakes::FakeConsole();
    put_directory('0', {"OLD.DO"});
    c.arrange(*this);
    const Bytes old_directory = files.files["DIRY0.DSK"];
    buffer.count = 4;
    set_name("NEW.DO");
    type("k");
    EXPECT_EQ(write_store_file(context), -1);
    EXPECT_EQ(output(), error_prompt(c.message));
    EXPECT_EQ(files.open_handles(), 0);
    EXPECT_EQ(files.bad_closes, 0);
    EXPECT_EQ(files.files.count("FILE0B.DSK"), c.data_file_left ? 1u : 0u);
    if (c.message != std::string_view("directory full")) {
      EXPECT_EQ(files.files["DIRY0.DSK"], old_directory);
    }
  }
}

// The picker showed the directory before the name was typed; another
// program stored OTHER.DO meanwhile. The copy takes the next free slot of the
// directory as it is under the store's lock.
TEST_F(UtilityDosToStoreTest, TheCopyReadsTheDirectoryAgainUnderTheLock) {
  put_directory('0', {"OLD.DO"});
  ASSERT_EQ(store.read_directory(), 0);
  lock.on_acquire = [this] {
    put_directory('0', {"OLD.DO", "OTHER.DO"});
    put_data_file("FILE0B.DSK", byte_vector("other"));
  };
  buffer.data[0] = 26;
  buffer.count = 1;
  set_name("NEW.DO");
  EXPECT_EQ(write_store_file(context), 0);
  EXPECT_EQ(files.files["FILE0B.DSK"], (Bytes{5, 0, 'o', 't', 'h', 'e', 'r'}));
  EXPECT_EQ(files.files["FILE0C.DSK"], (Bytes{1, 0, 26}));
  EXPECT_EQ(text_of(files.files["DIRY0.DSK"]).substr(2, 33), "OLD.DO   \r\nOTHER.DO \r\nNEW.DO   \r\n");
  EXPECT_EQ(lock.acquisitions, 1);
  EXPECT_FALSE(lock.held());
}

// The chosen sub-directory is removed by another program while the PC user
// types the name: the copy writes nothing into the files it had.
TEST_F(UtilityDosToStoreTest, ACopyIntoAChosenSubDirectoryThatIsGoneWritesNothing) {
  drives.drives[0] = {dos_entry("REPORT", "TXT")};
  files.files["REPORT.TXT"] = byte_vector("A report");
  put_directory('0', {"WORK.SD"});
  put_directory('A', {});
  lock.on_acquire = [this] {
    put_directory('0', {});
    files.files.erase("DIRYA.DSK");
  };
  type("\raa\r");  // the default drive, its first file, WORK.SD, the offered REPORT.DO
  transfer_dos_to_store(context);
  EXPECT_EQ(console.keys_left(), 0u);
  EXPECT_TRUE(shown_error("cant read diry"));
  EXPECT_FALSE(files.contains("DIRYA.DSK"));
  EXPECT_FALSE(files.contains("FILEAA.DSK"));
}

TEST_F(UtilityDosToStoreTest, TheWholeDialogue) {
  drives.drives[2] = {dos_entry("LONGNAME", "TXT")};
  files.files["B:LONGNAME.TXT"] = byte_vector("line\r\n");
  put_directory('0', {"WORK.SD"});
  // Drive B, the first file, sub-directory A, Enter (offered LONGNAM.DO,
  // refused), then a name that fits.
  type(
      "ba"
      "a"
      "\r"
      "memo\r");
  transfer_dos_to_store(context);

  const Bytes stored = {7, 0, 'l', 'i', 'n', 'e', '\r', '\n', 26};
  EXPECT_EQ(files.files["FILEAA.DSK"], stored);
  EXPECT_EQ(text_of(files.files["DIRYA.DSK"]).substr(2, 11), "MEMO.DO  \r\n");
  const std::string& out = output();
  EXPECT_TRUE(out.starts_with(crlf("\n\n\rWe need to select a DOS file.\n\rLets read the file directory."
                                   "\n\rWhat drive will we read from? (A/B...) : ") +
                              "B"));
  EXPECT_TRUE(
      shown(crlf("\n\n\r    file - B:LONGNAME.TXT\x1b[H\x1b[JFILE  - B:LONGNAME.TXT"
                 "\n\r     Select the CRATE directory that\n\r     will receive the transferred file."
                 "\n\n\r0 - Main Directory\n\r")));
  EXPECT_TRUE(shown(name_prompt("LONGNAM.DO") + "\a" + name_prompt("LONGNAM.DO") + "memo"));
  EXPECT_EQ(console.keys_left(), 0u);
}

TEST_F(UtilityDosToStoreTest, BackKeysAtEveryQuestionWriteNothing) {
  drives.drives[0] = {dos_entry("REPORT", "TXT")};
  files.files["REPORT.TXT"] = byte_vector("x");
  put_directory('0', {});
  for (const std::string keys : {"\x1b", "\r+", "\ra\x1b", "\ra0+", "\ra0ab\x1b"}) {
    SCOPED_TRACE(testing::PrintToString(keys));
    console = fakes::FakeConsole();
    type(keys);
    transfer_dos_to_store(context);
    EXPECT_EQ(console.keys_left(), 0u);
    EXPECT_EQ(files.files.count("FILE0A.DSK"), 0u);
  }
  type("\ra0\r");  // and Enter takes the offered REPORT.DO
  transfer_dos_to_store(context);
  EXPECT_EQ(files.files["FILE0A.DSK"], (Bytes{2, 0, 'x', 26}));
}

}  // namespace
}  // namespace crate
