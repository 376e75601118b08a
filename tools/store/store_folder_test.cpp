// The store as a folder, without the kernel: each call of the file system
// on a real store in a temporary directory, what it stores, and the errno
// of each thing the store cannot hold. The real mount, driven by real
// programs, is tests/e2e/mount_e2e_test.cpp.
#include "store_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "captured_file.h"
#include "fakes/store_images.h"
#include "fakes/temp_cwd.h"
#include "fakes/unprivileged.h"
#include "platform/drives_posix.h"
#include "platform/files_posix.h"
#include "platform/store_lock_posix.h"
#include "store/store_check.h"
#include "utility/visicalc_export.h"

namespace crate::store_tool {
namespace {

namespace fs = std::filesystem;
using fakes::TempCwd;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t LIMIT = 29500;
constexpr unsigned NOREPLACE = 1;
constexpr unsigned EXCHANGE = 2;

class RecordingLog final : public FolderLog {
 public:
  void line(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

class StoreFolderTest : public ::testing::Test {
 protected:
  StoreFolderTest() {
    TempCwd::write_file("DIRY0.DSK", fakes::directory_image({"NOTES.DO", "WORK.SD", "BUDGET.CA"}));
    TempCwd::write_file("FILE0A.DSK", fakes::data_image("notes\r\n"));
    TempCwd::write_file("FILE0C.DSK", fakes::data_image(sheet()));
    TempCwd::write_file("DIRYB.DSK", fakes::directory_image({"IN.DO"}));
    TempCwd::write_file("FILEBA.DSK", fakes::data_image("in"));
  }

  // A spreadsheet of one cell: A1 holding the label TITLE.
  static std::string sheet() {
    using namespace std::string_literals;
    return std::string(157, '\0') + "\x01\x01\x09TITLEx"s;
  }

  FolderOptions options(bool read_only = false) {
    FolderOptions o;
    o.read_only = read_only;
    o.max_file_size = LIMIT;
    return o;
  }

  // What the store holds under a name (crate-store get), or "-" when nothing.
  std::string stored(const std::string& subdirectory, const std::string& name) {
    StoreEdits reader(lock, LIMIT);
    Bytes bytes;
    return reader.read(StoredPath{subdirectory, name}, bytes).ok() ? std::string(bytes.begin(), bytes.end()) : "-";
  }
  std::string stored(const std::string& name) { return stored("", name); }

  // Writes a whole file through the folder: create, write, close.
  int put(std::string_view path, std::string_view text) {
    StoreFolder::Handle handle = 0;
    if (const int made = folder.create(path, O_WRONLY | O_CREAT | O_TRUNC, handle); made != 0) return made;
    const int written = folder.write(handle, 0, bytes_of(text));
    const int flushed = folder.flush(handle, false);
    (void)folder.release(handle);
    return written < 0 ? written : flushed;
  }
  // Reads a whole file through the folder; "-" and the errno on failure.
  std::string get(std::string_view path) {
    StoreFolder::Handle handle = 0;
    if (const int opened = folder.open(path, O_RDONLY, handle); opened != 0) return "-" + std::to_string(-opened);
    Bytes bytes(100000);
    const int got = folder.read(handle, 0, bytes);
    (void)folder.release(handle);
    return got < 0 ? "-" + std::to_string(-got) : std::string(bytes.begin(), bytes.begin() + got);
  }
  std::vector<std::string> names(std::string_view path) {
    std::vector<FolderEntry> entries;
    EXPECT_EQ(folder.list(path, entries), 0);
    std::vector<std::string> result;
    for (const FolderEntry& entry : entries) result.push_back(entry.name + (entry.stat.directory ? "/" : ""));
    return result;
  }
  // The whole-store check finds nothing wrong.
  bool sound() {
    PosixFiles files;
    PosixDrives drives;
    StoreImage image;
    if (read_store_image(files, drives, image) != 0) return false;
    return check_store(image, LIMIT).sound();
  }

  TempCwd home;
  PosixStoreLock lock;
  StoreEdits edits{lock, LIMIT};
  RecordingLog log;
  StoreFolder folder{edits, options(), log};
};

TEST_F(StoreFolderTest, TheStoreShowsAsFilesAndFolders) {
  EXPECT_EQ(names("/"), (std::vector<std::string>{"NOTES.DO", "WORK.SD/", "BUDGET.CA", "BUDGET.VC"}));
  EXPECT_EQ(names("/WORK.SD"), (std::vector<std::string>{"IN.DO"}));
  FolderStat stat;
  ASSERT_EQ(folder.stat("/NOTES.DO", stat), 0);
  EXPECT_FALSE(stat.directory);
  EXPECT_EQ(stat.size, 7u);
  struct stat data {};
  ASSERT_EQ(::stat("FILE0A.DSK", &data), 0);
  EXPECT_EQ(stat.modified.seconds, data.st_mtim.tv_sec);  // the data file's time
  ASSERT_EQ(folder.stat("/WORK.SD", stat), 0);
  EXPECT_TRUE(stat.directory);
  EXPECT_EQ(get("/NOTES.DO"), "notes\r\n");
  EXPECT_EQ(get("/notes.do"), "notes\r\n");  // a name is found in upper case too
  EXPECT_EQ(get("/WORK.SD/IN.DO"), "in");
  EXPECT_EQ(get("/work.sd/in.do"), "in");
  EXPECT_EQ(folder.stat("/MISSING.DO", stat), -ENOENT);
  EXPECT_EQ(folder.stat("/WORK.SD/IN.DO/X", stat), -ENOENT);
  EXPECT_EQ(folder.stat("/NOTES.DO/X", stat), -ENOTDIR);
  EXPECT_EQ(names("/"), (std::vector<std::string>{"NOTES.DO", "WORK.SD/", "BUDGET.CA", "BUDGET.VC"}));
}

// A spreadsheet's view is its VisiCalc text as crate-store export makes it,
// and can only be read.
TEST_F(StoreFolderTest, ASpreadsheetShowsAsItsVisiCalcText) {
  CapturedFile converted;
  const std::string sheet_bytes = sheet();
  ASSERT_EQ(export_visicalc(converted, converted.create("X.VC"), bytes_of(sheet_bytes)), 0);
  const std::string expected(converted.bytes().begin(), converted.bytes().end());
  EXPECT_EQ(get("/BUDGET.VC"), expected);
  FolderStat stat;
  ASSERT_EQ(folder.stat("/budget.vc", stat), 0);
  EXPECT_EQ(stat.size, expected.size());
  EXPECT_FALSE(stat.writable);
  StoreFolder::Handle handle = 0;
  EXPECT_EQ(folder.open("/BUDGET.VC", O_WRONLY, handle), -EACCES);
  EXPECT_EQ(folder.remove("/BUDGET.VC"), -EACCES);
  EXPECT_EQ(folder.rename("/BUDGET.VC", "/OTHER.DO", 0), -EACCES);
  EXPECT_EQ(folder.rename("/NOTES.DO", "/BUDGET.VC", 0), -EACCES);
  EXPECT_EQ(stored("BUDGET.CA"), sheet_bytes);
}

TEST_F(StoreFolderTest, AFileIsStoredWholeWhenItIsClosed) {
  StoreFolder::Handle handle = 0;
  ASSERT_EQ(folder.create("/new.do", O_WRONLY | O_CREAT, handle), 0);
  ASSERT_EQ(folder.write(handle, 0, bytes_of("hello ")), 6);
  ASSERT_EQ(folder.write(handle, 6, bytes_of("world")), 5);
  EXPECT_EQ(stored("NEW.DO"), "-") << "nothing is stored before the close";
  EXPECT_EQ(names("/").back(), "NEW.DO");  // but the folder shows it
  FolderStat stat;
  ASSERT_EQ(folder.stat("/NEW.DO", stat), 0);
  EXPECT_EQ(stat.size, 11u);
  EXPECT_EQ(folder.flush(handle, false), 0);
  EXPECT_EQ(folder.release(handle), 0);
  EXPECT_EQ(stored("NEW.DO"), "hello world");
  EXPECT_EQ(put("/NOTES.DO", "rewritten"), 0);
  EXPECT_EQ(stored("NOTES.DO"), "rewritten");
  EXPECT_EQ(put("/WORK.SD/IN.DO", "in again"), 0);
  EXPECT_EQ(stored("WORK.SD", "IN.DO"), "in again");
  EXPECT_TRUE(sound());
}

// A write cut short by a signal, or one that failed, stores nothing: the old
// file stays whole.
TEST_F(StoreFolderTest, AWriteCutShortLeavesTheOldFileWhole) {
  StoreFolder::Handle handle = 0;
  ASSERT_EQ(folder.open("/NOTES.DO", O_WRONLY | O_TRUNC, handle), 0);
  ASSERT_EQ(folder.write(handle, 0, bytes_of("half")), 4);
  EXPECT_EQ(folder.flush(handle, true), 0);
  EXPECT_EQ(folder.release(handle), 0);
  EXPECT_EQ(stored("NOTES.DO"), "notes\r\n");
  EXPECT_NE(log.lines.back().find("ended by a signal"), std::string::npos);

  ASSERT_EQ(folder.open("/NOTES.DO", O_WRONLY, handle), 0);
  EXPECT_EQ(folder.write(handle, 0, Bytes(LIMIT + 1, 'x')), -EFBIG);
  EXPECT_EQ(folder.flush(handle, false), -EFBIG) << "the close says so again";
  EXPECT_EQ(folder.release(handle), 0);
  EXPECT_EQ(stored("NOTES.DO"), "notes\r\n");

  ASSERT_EQ(folder.create("/NEW.DO", O_WRONLY | O_CREAT, handle), 0);
  ASSERT_EQ(folder.write(handle, 0, bytes_of("never closed")), 12);
  EXPECT_EQ(folder.release(handle), 0);  // released without a flush: the program's close never came
  EXPECT_EQ(stored("NEW.DO"), "-");
  FolderStat stat;
  EXPECT_EQ(folder.stat("/NEW.DO", stat), -ENOENT);
}

TEST_F(StoreFolderTest, WritesAtOddOffsetsPastTheEndAndTruncatesToEverySize) {
  StoreFolder::Handle handle = 0;
  ASSERT_EQ(folder.open("/NOTES.DO", O_RDWR, handle), 0);
  ASSERT_EQ(folder.write(handle, 3, bytes_of("E")), 1);
  ASSERT_EQ(folder.write(handle, 10, bytes_of("far")), 3);  // a sparse write: zeros between
  ASSERT_EQ(folder.flush(handle, false), 0);
  EXPECT_EQ(stored("NOTES.DO"), std::string("notEs\r\n\0\0\0far", 13));
  struct Case {
    std::uint64_t size;
    int result;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{100, 0}, Case{LIMIT, 0}, Case{LIMIT + 1, -EFBIG},
                       Case{std::uint64_t{1} << 40, -EFBIG}, Case{5, 0}}) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(folder.truncate("/NOTES.DO", &handle, c.size), c.result);
    if (c.result != 0) continue;
    ASSERT_EQ(folder.flush(handle, false), 0);
    EXPECT_EQ(stored("NOTES.DO").size(), c.size);
  }
  EXPECT_EQ(stored("NOTES.DO"), std::string(5, '\0'));  // cut to nothing, then grown with zeros
  EXPECT_EQ(folder.release(handle), 0);
  // Without a handle (truncate(1)), the file is stored at once.
  ASSERT_EQ(put("/NOTES.DO", "notes"), 0);
  EXPECT_EQ(folder.truncate("/NOTES.DO", nullptr, 2), 0);
  EXPECT_EQ(stored("NOTES.DO"), "no");
  EXPECT_EQ(folder.truncate("/NOTES.DO", nullptr, LIMIT + 1), -EFBIG);
  EXPECT_EQ(folder.truncate("/WORK.SD", nullptr, 0), -EISDIR);
  EXPECT_EQ(folder.truncate("/NONE.DO", nullptr, 0), -ENOENT);
}

TEST_F(StoreFolderTest, AFileOpenedTwiceKeepsTheWritesOfBoth) {
  StoreFolder::Handle first = 0;
  StoreFolder::Handle second = 0;
  ASSERT_EQ(folder.open("/NOTES.DO", O_WRONLY, first), 0);
  ASSERT_EQ(folder.open("/notes.do", O_RDWR, second), 0);
  ASSERT_EQ(folder.write(first, 0, bytes_of("N")), 1);
  ASSERT_EQ(folder.write(second, 7, bytes_of("more")), 4);
  ASSERT_EQ(folder.flush(second, false), 0);
  EXPECT_EQ(stored("NOTES.DO"), "Notes\r\nmore");
  ASSERT_EQ(folder.write(first, 1, bytes_of("O")), 1);
  ASSERT_EQ(folder.release(second), 0);
  ASSERT_EQ(folder.flush(first, false), 0);
  ASSERT_EQ(folder.release(first), 0);
  EXPECT_EQ(stored("NOTES.DO"), "NOtes\r\nmore");
  // A reader's copy is its own: a writer's change after it opened does not
  // change what it reads.
  StoreFolder::Handle reader = 0;
  ASSERT_EQ(folder.open("/NOTES.DO", O_RDONLY, reader), 0);
  ASSERT_EQ(put("/NOTES.DO", "changed"), 0);
  Bytes bytes(100);
  EXPECT_EQ(folder.read(reader, 0, bytes), 11);
  EXPECT_EQ(folder.read(reader, 9, bytes), 2);
  EXPECT_EQ(folder.read(reader, 200, bytes), 0);
  EXPECT_EQ(folder.release(reader), 0);
}

// Every name a shell can make: a store name (in upper case), a scratch
// name held in memory, or EINVAL; nothing else, and the store stays sound.
TEST_F(StoreFolderTest, EveryNameIsStoredHeldOrRefusedWithEinval) {
  struct Case {
    std::string name;
    int result;
    std::string stored_as;  // "" when nothing reaches the store
  };
  const std::vector<Case> cases = {
      {"notes.do", 0, "NOTES.DO"},
      {"A.BA", 0, "A.BA"},
      {"GAME.CO", 0, "GAME.CO"},
      {"ABCDEF.DO", 0, "ABCDEF.DO"},
      {"ABCDEFG.DO", -EINVAL, ""},  // ten characters
      {"NOTES", -EINVAL, ""},       // no type a load asks for
      {"NOTES.TXT", -EINVAL, ""},
      {"A.SD", -EINVAL, ""},   // a sub-directory's name
      {"A.SX", -EINVAL, ""},   // a kill would take it for one
      {" A.DO", -EINVAL, ""},  // a blank first marks a free entry
      {"A.DO ", -EINVAL, ""},  // a blank at the end is padding
      {std::string(255, 'x'), -EINVAL, ""},
      {".", -EINVAL, ""},
      {"..", -EINVAL, ""},
      {".NOTES.DO.swp", 0, ""},  // scratch files
      {"NOTES.DO~", 0, ""},
      {"4913", 0, ""},
      {"#NOTES.DO#", 0, ""},
      {".goutputstream-ABC123", 0, ""},
      {"." + std::string(254, 'h'), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size() > 20 ? std::to_string(c.name.size()) + " bytes" : c.name);
    EXPECT_EQ(put("/" + c.name, "x"), c.result);
    if (!c.stored_as.empty()) {
      EXPECT_EQ(stored(c.stored_as), "x");
    }
  }
  EXPECT_EQ(log.lines.size(), 10u) << "a log line for each refused name";
  EXPECT_NE(log.lines[0].find("ABCDEFG.DO"), std::string::npos);
  // Each byte from 1 to 255 (but '/') as a name of one byte, and before .DO.
  for (int byte = 1; byte < 256; ++byte) {
    if (byte == '/') continue;
    const std::string one(1, static_cast<char>(byte));
    for (const std::string& name : {one, one + ".DO"}) {
      const int result = put("/" + name, "b");
      EXPECT_TRUE(result == 0 || result == -EINVAL || result == -ENOSPC) << byte << ": " << result;
    }
  }
  for (const std::string& line : log.lines) {
    EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) << line;
  }
  EXPECT_TRUE(sound());
}

TEST_F(StoreFolderTest, NamesThatDifferOnlyInCaseAreOneFile) {
  ASSERT_EQ(put("/memo.do", "first"), 0);
  ASSERT_EQ(put("/MEMO.DO", "second"), 0);
  ASSERT_EQ(put("/Memo.Do", "third"), 0);
  EXPECT_EQ(stored("MEMO.DO"), "third");
  const std::vector<std::string> listed = names("/");
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "MEMO.DO"), 1);
  EXPECT_EQ(folder.rename("/memo.do", "/MEMO.DO", 0), 0);
  EXPECT_EQ(stored("MEMO.DO"), "third");
}

TEST_F(StoreFolderTest, WhatTheStoreCannotHoldGetsItsErrno) {
  // A twentieth name: ENOSPC when it is made, counting the ones not yet stored.
  StoreFolder::Handle waiting = 0;
  ASSERT_EQ(folder.create("/WAIT.DO", O_WRONLY | O_CREAT, waiting), 0);
  for (int i = 4; i < ENTRY_COUNT; ++i) ASSERT_EQ(put("/F" + std::to_string(i) + ".DO", "f"), 0) << i;
  EXPECT_EQ(put("/MORE.DO", "x"), -ENOSPC);
  EXPECT_NE(log.lines.back().find("19 names already"), std::string::npos) << log.lines.back();
  ASSERT_EQ(folder.flush(waiting, false), 0);
  ASSERT_EQ(folder.release(waiting), 0);
  EXPECT_EQ(folder.make_directory("/NEW.SD"), -ENOSPC);
  EXPECT_EQ(put("/NOTES.DO", "a stored name keeps its slot"), 0);
  // A file over the limit.
  EXPECT_EQ(put("/NOTES.DO", std::string(LIMIT + 1, 'x')), -EFBIG);
  EXPECT_EQ(put("/NOTES.DO", std::string(LIMIT, 'x')), 0);
  // A damaged directory: read as it is, never changed.
  const std::string whole = TempCwd::read_file("DIRYB.DSK");
  TempCwd::write_file("DIRYB.DSK", whole.substr(0, 100));
  EXPECT_EQ(get("/WORK.SD/IN.DO"), "in");
  EXPECT_EQ(put("/WORK.SD/IN.DO", "x"), -EIO);
  EXPECT_EQ(folder.remove("/WORK.SD/IN.DO"), -EIO);
  EXPECT_NE(log.lines.back().find("DIRYB.DSK is damaged"), std::string::npos) << log.lines.back();
  EXPECT_EQ(TempCwd::read_file("DIRYB.DSK"), whole.substr(0, 100));
}

// The store changed behind the mount: the folder shows it as it is now.
TEST_F(StoreFolderTest, TheStoreChangedBehindTheFolder) {
  fs::remove("FILE0A.DSK");
  FolderStat stat;
  EXPECT_EQ(folder.stat("/NOTES.DO", stat), -EIO);
  EXPECT_EQ(get("/NOTES.DO"), "-" + std::to_string(EIO));
  EXPECT_EQ(put("/NOTES.DO", "again"), 0);
  EXPECT_EQ(get("/NOTES.DO"), "again");
  StoreEdits other(lock, LIMIT);
  ASSERT_TRUE(other.put(StoredPath{"", "BEHIND.DO"}, bytes_of("b")).ok());
  EXPECT_EQ(get("/BEHIND.DO"), "b");
  ASSERT_TRUE(other.remove(StoredPath{"", "BEHIND.DO"}).ok());
  EXPECT_EQ(folder.stat("/BEHIND.DO", stat), -ENOENT);
  fs::remove("DIRY0.DSK");
  EXPECT_TRUE(names("/").empty());
  EXPECT_EQ(get("/NOTES.DO"), "-" + std::to_string(ENOENT));
}

TEST_F(StoreFolderTest, RemovingAndFolders) {
  EXPECT_EQ(folder.remove("/NOTES.DO"), 0);
  EXPECT_EQ(stored("NOTES.DO"), "-");
  EXPECT_FALSE(fs::exists("FILE0A.DSK"));
  EXPECT_EQ(folder.remove("/NOTES.DO"), -ENOENT);
  EXPECT_EQ(folder.remove("/WORK.SD"), -EISDIR);
  EXPECT_EQ(folder.remove_directory("/WORK.SD"), -ENOTEMPTY);
  EXPECT_EQ(folder.remove_directory("/BUDGET.CA"), -ENOTDIR);
  EXPECT_EQ(folder.remove_directory("/"), -EBUSY);
  EXPECT_EQ(folder.make_directory("/WORK.SD"), -EEXIST);
  EXPECT_EQ(folder.make_directory("/play.sd"), 0);
  EXPECT_EQ(names("/PLAY.SD"), std::vector<std::string>{});
  EXPECT_EQ(folder.make_directory("/PLAY.SD/DEEP.SD"), -EPERM);
  EXPECT_EQ(folder.make_directory("/NOTSUB"), -EINVAL);
  EXPECT_EQ(put("/PLAY.SD/.scratch", "s"), 0);
  EXPECT_EQ(folder.remove_directory("/PLAY.SD"), -ENOTEMPTY) << "a scratch file is in it";
  EXPECT_EQ(folder.remove("/PLAY.SD/.scratch"), 0);
  EXPECT_EQ(folder.remove_directory("/PLAY.SD"), 0);
  EXPECT_EQ(folder.remove("/WORK.SD/IN.DO"), 0);
  EXPECT_EQ(folder.remove_directory("/WORK.SD"), 0);
  EXPECT_EQ(names("/"), (std::vector<std::string>{"BUDGET.CA", "BUDGET.VC"}));
  EXPECT_TRUE(sound());
}

TEST_F(StoreFolderTest, RenamingWithinAndAcrossDirectories) {
  // Within one directory the entry changes, the data file stays.
  ASSERT_EQ(folder.rename("/NOTES.DO", "/memo.do", 0), 0);
  EXPECT_EQ(stored("MEMO.DO"), "notes\r\n");
  EXPECT_EQ(stored("NOTES.DO"), "-");
  EXPECT_EQ(fakes::data_image("notes\r\n"), TempCwd::read_file("FILE0A.DSK"));
  // Over a stored name: that one is replaced.
  ASSERT_EQ(put("/OTHER.DO", "other"), 0);
  EXPECT_EQ(folder.rename("/OTHER.DO", "/MEMO.DO", NOREPLACE), -EEXIST);
  ASSERT_EQ(folder.rename("/OTHER.DO", "/MEMO.DO", 0), 0);
  EXPECT_EQ(stored("MEMO.DO"), "other");
  EXPECT_EQ(stored("OTHER.DO"), "-");
  // Across directories: a copy and a kill.
  ASSERT_EQ(folder.rename("/MEMO.DO", "/WORK.SD/MEMO.DO", 0), 0);
  EXPECT_EQ(stored("WORK.SD", "MEMO.DO"), "other");
  EXPECT_EQ(stored("MEMO.DO"), "-");
  // A folder takes a new name; its files go with it.
  ASSERT_EQ(folder.rename("/WORK.SD", "/play.sd", 0), 0);
  EXPECT_EQ(stored("PLAY.SD", "IN.DO"), "in");
  EXPECT_EQ(folder.rename("/PLAY.SD", "/BAD", 0), -EINVAL);
  EXPECT_EQ(folder.rename("/PLAY.SD", "/BUDGET.CA/X.SD", 0), -ENOTDIR);
  EXPECT_EQ(folder.rename("/PLAY.SD/IN.DO", "/PLAY.SD/in.txt", 0), -EINVAL);
  EXPECT_EQ(folder.rename("/PLAY.SD/IN.DO", "/PLAY.SD", 0), -EISDIR);
  EXPECT_EQ(folder.rename("/PLAY.SD/IN.DO", "/NONE.SD/IN.DO", 0), -ENOENT);
  EXPECT_EQ(folder.rename("/NONE.DO", "/X.DO", 0), -ENOENT);
  EXPECT_EQ(folder.rename("/PLAY.SD/IN.DO", "/PLAY.SD/IN2.DO", EXCHANGE), -EINVAL);
  EXPECT_TRUE(sound());
}

// vim's save: the file is renamed to its backup name, written anew, and the
// backup removed. The store never holds the backup's name, and a mount that
// ended in between would have left NOTES.DO as it was.
TEST_F(StoreFolderTest, AnEditorsBackupRenameNeverReachesTheStore) {
  ASSERT_EQ(folder.rename("/NOTES.DO", "/NOTES.DO~", 0), 0);
  EXPECT_EQ(stored("NOTES.DO"), "notes\r\n") << "still in the store, hidden";
  FolderStat stat;
  EXPECT_EQ(folder.stat("/NOTES.DO", stat), -ENOENT);
  EXPECT_EQ(get("/NOTES.DO~"), "notes\r\n");
  EXPECT_EQ(put("/NOTES.DO", "edited\r\n"), 0);
  EXPECT_EQ(folder.remove("/NOTES.DO~"), 0);
  EXPECT_EQ(stored("NOTES.DO"), "edited\r\n");
  EXPECT_EQ(names("/"), (std::vector<std::string>{"NOTES.DO", "WORK.SD/", "BUDGET.CA", "BUDGET.VC"}));

  // Moved away and given back: nothing changes.
  ASSERT_EQ(folder.rename("/NOTES.DO", "/NOTES.DO~", 0), 0);
  ASSERT_EQ(folder.rename("/NOTES.DO~", "/NOTES.DO", 0), 0);
  EXPECT_EQ(stored("NOTES.DO"), "edited\r\n");
  // Moved to a scratch name and removed there: killed.
  ASSERT_EQ(folder.rename("/NOTES.DO", "/#gone#", 0), 0);
  ASSERT_EQ(folder.remove("/#gone#"), 0);
  EXPECT_EQ(stored("NOTES.DO"), "-");
  EXPECT_TRUE(sound());
}

// rsync and the desktop's editors write a scratch file, set its time, and
// rename it over the file.
TEST_F(StoreFolderTest, AScratchFileRenamedToAStoreNameIsStoredWithItsTime) {
  StoreFolder::Handle handle = 0;
  ASSERT_EQ(folder.create("/.NOTES.DO.x1Y2z3", O_WRONLY | O_CREAT | O_EXCL, handle), 0);
  ASSERT_EQ(folder.write(handle, 0, bytes_of("from rsync")), 10);
  ASSERT_EQ(folder.flush(handle, false), 0);
  ASSERT_EQ(folder.release(handle), 0);
  EXPECT_EQ(stored("NOTES.DO"), "notes\r\n");
  EXPECT_EQ(get("/.NOTES.DO.x1Y2z3"), "from rsync");
  const FolderTime when{1700000000, 0};
  ASSERT_EQ(folder.set_times("/.NOTES.DO.x1Y2z3", nullptr, when), 0);
  ASSERT_EQ(folder.rename("/.NOTES.DO.x1Y2z3", "/NOTES.DO", 0), 0);
  EXPECT_EQ(stored("NOTES.DO"), "from rsync");
  FolderStat stat;
  ASSERT_EQ(folder.stat("/NOTES.DO", stat), 0);
  EXPECT_EQ(stat.modified.seconds, when.seconds);
  EXPECT_EQ(folder.stat("/.NOTES.DO.x1Y2z3", stat), -ENOENT);
  // A scratch file too large for the store stays a scratch file.
  ASSERT_EQ(put("/.big", std::string(LIMIT + 1, 'b')), 0);
  EXPECT_EQ(folder.rename("/.big", "/BIG.DO", 0), -EFBIG);
  EXPECT_EQ(get("/.big").size(), LIMIT + 1);
  EXPECT_EQ(stored("BIG.DO"), "-");
  // Into a full directory: ENOSPC, and the scratch file stays.
  for (int i = 0; i < ENTRY_COUNT - 3; ++i) ASSERT_EQ(put("/F" + std::to_string(i) + ".DO", "f"), 0) << i;
  ASSERT_EQ(put("/.last", "l"), 0);
  EXPECT_EQ(folder.rename("/.last", "/LAST.DO", 0), -ENOSPC);
  EXPECT_EQ(get("/.last"), "l");
  EXPECT_TRUE(sound());
}

// A folder keeps the time that touch or rsync gave it until something in it
// changes, as a directory does.
TEST_F(StoreFolderTest, AFolderKeepsTheTimeItWasGivenUntilItChanges) {
  const FolderTime when{1600000000, 5};
  for (const std::string folder_path : {"/", "/WORK.SD"}) {
    SCOPED_TRACE(folder_path);
    ASSERT_EQ(folder.set_times(folder_path, nullptr, when), 0);
    FolderStat stat;
    ASSERT_EQ(folder.stat(folder_path, stat), 0);
    EXPECT_EQ(stat.modified.seconds, when.seconds);
    EXPECT_EQ(stat.modified.nanoseconds, when.nanoseconds);
    ASSERT_EQ(put(folder_path == "/" ? "/NEW.DO" : "/WORK.SD/NEW.DO", "n"), 0);
    ASSERT_EQ(folder.stat(folder_path, stat), 0);
    EXPECT_GT(stat.modified.seconds, when.seconds);
  }
}

TEST_F(StoreFolderTest, AReadOnlyFolderRefusesEveryChange) {
  StoreFolder read_only(edits, options(true), log);
  StoreFolder::Handle handle = 0;
  EXPECT_EQ(read_only.create("/NEW.DO", O_WRONLY | O_CREAT, handle), -EROFS);
  EXPECT_EQ(read_only.open("/NOTES.DO", O_WRONLY, handle), -EROFS);
  EXPECT_EQ(read_only.remove("/NOTES.DO"), -EROFS);
  EXPECT_EQ(read_only.make_directory("/NEW.SD"), -EROFS);
  EXPECT_EQ(read_only.remove_directory("/WORK.SD"), -EROFS);
  EXPECT_EQ(read_only.rename("/NOTES.DO", "/X.DO", 0), -EROFS);
  EXPECT_EQ(read_only.truncate("/NOTES.DO", nullptr, 0), -EROFS);
  ASSERT_EQ(read_only.open("/NOTES.DO", O_RDONLY, handle), 0);
  EXPECT_EQ(read_only.release(handle), 0);
  FolderStat stat;
  ASSERT_EQ(read_only.stat("/NOTES.DO", stat), 0);
  EXPECT_FALSE(stat.writable);
}

// A store directory that this user may not write: each change is EACCES
// before anything is tried, with a log line; reading goes on.
TEST_F(StoreFolderTest, AStoreThisUserMayNotWriteIsEacces) {
  const std::optional<std::string> report = fakes::run_unprivileged([] {
    ::chmod(".", 0555);
    PosixStoreLock own_lock;
    StoreEdits own_edits(own_lock, LIMIT);
    RecordingLog own_log;
    FolderOptions o;
    o.max_file_size = LIMIT;
    StoreFolder own(own_edits, o, own_log);
    StoreFolder::Handle handle = 0;
    std::string text;
    text += std::to_string(own.create("/NEW.DO", O_WRONLY | O_CREAT, handle)) + " ";
    text += std::to_string(own.open("/NOTES.DO", O_WRONLY, handle)) + " ";
    text += std::to_string(own.remove("/NOTES.DO")) + " ";
    text += std::to_string(own.make_directory("/NEW.SD")) + " ";
    text += std::to_string(own.open("/NOTES.DO", O_RDONLY, handle)) + " ";
    text += own_log.lines.empty() ? "no log" : own_log.lines.front();
    ::chmod(".", 0755);
    return text;
  });
  if (!report) GTEST_SKIP() << "no unprivileged user to run as (root may write every directory)";
  const std::string denied = std::to_string(-EACCES);
  EXPECT_EQ(*report, denied + " " + denied + " " + denied + " " + denied +
                         " 0 /NEW.DO: this user may not write the store directory (Permission denied)");
  EXPECT_EQ(stored("NOTES.DO"), "notes\r\n");
}

// Another program holds the store lock and does not let go: EBUSY, and the
// log names the lock.
TEST_F(StoreFolderTest, AStoreLockHeldElsewhereIsEbusy) {
  PosixStoreLock holder;
  ASSERT_EQ(holder.acquire(), 0);
  PosixStoreLock waiting(".", std::chrono::milliseconds(20));
  StoreEdits impatient(waiting, LIMIT);
  StoreFolder blocked(impatient, options(), log);
  StoreFolder::Handle handle = 0;
  ASSERT_EQ(blocked.create("/NEW.DO", O_WRONLY | O_CREAT, handle), 0);
  EXPECT_EQ(blocked.flush(handle, false), -EBUSY);
  EXPECT_EQ(blocked.release(handle), 0);
  EXPECT_NE(log.lines.back().find("the store is locked by another program"), std::string::npos) << log.lines.back();
  EXPECT_EQ(blocked.remove("/NOTES.DO"), -EBUSY);
  EXPECT_EQ(get("/NOTES.DO"), "notes\r\n") << "reading takes no lock";
}

}  // namespace
}  // namespace crate::store_tool
