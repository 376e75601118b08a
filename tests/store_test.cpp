// The store's directory operations over real files in a temporary directory:
// the bytes of directory files, the name templates, searching and the bounds
// on directory files that are too long or too short.
#include "store/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_files.h"
#include "fakes/fake_store_lock.h"
#include "fakes/store_images.h"
#include "fakes/temp_cwd.h"
#include "fakes/unprivileged.h"
#include "platform/file_buffer.h"
#include "platform/files_posix.h"
#include "platform/store_lock_posix.h"

namespace crate {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A directory file as bytes: the length word, then the entries given, blank
// ones after.
Bytes directory_file(std::uint16_t length, const std::vector<std::string_view>& names = {}) {
  return fakes::image_bytes(fakes::directory_image(names, length));
}

StoreName stored_name(std::string_view name) {
  StoreName result = BLANK_NAME;
  std::copy(name.begin(), name.end(), result.begin());
  return result;
}

// Runs each test in its own empty current directory, the store's home.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { store.select_main_directory(); }

  static Bytes file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void put_file(const std::string& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void name(std::string_view text) { request.file_name = stored_name(text); }
  std::string entry(int slot) const {
    return std::string(store.directory.entries[slot].begin(), store.directory.entries[slot].end());
  }

  fakes::TempCwd home;
  PosixFiles files;
  PosixStoreLock lock;
  CurrentRequest request;
  Store store{files, lock, request};
};

TEST_F(StoreTest, ReadingAMissingDirectoryWritesAFreshOne) {
  ASSERT_EQ(store.read_directory(), 0);
  // Written out byte by byte here, not from fakes/store_images.h: the bytes
  // of a fresh directory file, pinned.
  Bytes expected{209, 0};  // length word 209, little-endian
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    const std::string_view entry = "         \r\n";  // nine blanks, CR, LF
    expected.insert(expected.end(), entry.begin(), entry.end());
  }
  ASSERT_EQ(expected.size(), 211u);
  EXPECT_EQ(file_bytes("DIRY0.DSK"), expected);
  EXPECT_EQ(store.directory.length, 209);
  EXPECT_EQ(entry(18), "         \r\n");
}

TEST_F(StoreTest, ReadsAStoredDirectoryAndAlwaysWritesLengthWord209) {
  Bytes stored = directory_file(209, {"NOTES.DO ", "PROG.BA  "});
  stored[0] = 100;  // an odd length word: only 100 bytes of entries are read
  put_file("DIRY0.DSK", stored);
  ASSERT_EQ(store.read_directory(), 0);
  EXPECT_EQ(store.directory.length, 100);
  EXPECT_EQ(entry(1), "PROG.BA  \r\n");
  ASSERT_EQ(store.write_directory(), 0);
  EXPECT_EQ(file_bytes("DIRY0.DSK"), directory_file(209, {"NOTES.DO ", "PROG.BA  "}));
}

TEST_F(StoreTest, KillingLeavesTheOldCharactersBehindTheBlank) {
  put_file("DIRY0.DSK", directory_file(209, {"A.DO", "B.DO", "C.DO", "D.DO", "NOTES.DO"}));
  ASSERT_EQ(store.read_directory(), 0);
  name("NOTES.DO");
  ASSERT_EQ(store.find_entry(), 0);
  ASSERT_EQ(store.current_slot, 4);
  store.blank_entry(store.current_slot);
  ASSERT_EQ(store.write_directory(), 0);
  EXPECT_EQ(file_bytes("DIRY0.DSK"), directory_file(209, {"A.DO", "B.DO", "C.DO", "D.DO", " OTES.DO "}));

  ASSERT_EQ(store.find_free_entry(), 0);
  EXPECT_EQ(store.current_slot, 4);
  name("X.BA");
  store.store_entry_name();
  EXPECT_EQ(entry(4), "X.BA     \r\n");  // all nine characters overwritten, CR LF kept
}

TEST_F(StoreTest, SearchesCompareAllNineCharactersExactly) {
  put_file("DIRY0.DSK", directory_file(209, {" OTES.DO ", "NOTES.DO ", "notes.do "}));
  ASSERT_EQ(store.read_directory(), 0);
  struct Case {
    std::string_view name;
    int result;
    int slot;
  };
  const Case cases[] = {
      {"NOTES.DO", 0, 1},  {"notes.do", 0, 2},  // case counts
      {" OTES.DO", 0, 0},                       // a killed entry still holds its old characters
      {"NOTES.D", -1, 19},                      // a prefix is not the name
      {"", 0, 3},                               // nine blanks match the first never-used entry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    name(c.name);
    EXPECT_EQ(store.find_entry(), c.result);
    EXPECT_EQ(store.current_slot, c.slot);
  }
}

TEST_F(StoreTest, AFullDirectoryHasNoFreeEntry) {
  std::vector<std::string> names;
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) names.push_back("F" + std::to_string(slot) + ".DO");
  put_file("DIRY0.DSK", directory_file(209, {names.begin(), names.end()}));
  ASSERT_EQ(store.read_directory(), 0);
  EXPECT_EQ(store.find_free_entry(), -1);
  EXPECT_EQ(store.current_slot, NO_SLOT);
}

TEST_F(StoreTest, NameTemplatesCarryTheDirectoryAndSlotLetters) {
  EXPECT_EQ(store.directory_file(), "DIRY0.DSK");
  store.current_slot = 0;
  store.set_slot_letter();
  EXPECT_EQ(store.data_file(), "FILE0A.DSK");

  store.set_directory_letter(18);  // the sub-directory in slot 18 is 'S'
  store.set_slot_letter();
  EXPECT_EQ(store.directory_file(), "DIRYS.DSK");
  EXPECT_EQ(store.data_file(), "FILESA.DSK");
  EXPECT_EQ(store.directory_letter(), 'S');

  store.set_directory_letter(2);
  store.current_slot = 18;
  store.set_slot_letter();
  EXPECT_EQ(store.directory_file(), "DIRYC.DSK");
  EXPECT_EQ(store.data_file(), "FILECS.DSK");

  store.select_main_directory();
  EXPECT_EQ(store.directory_file(), "DIRY0.DSK");
  EXPECT_EQ(store.data_file(), "FILE0S.DSK");
}

TEST_F(StoreTest, ASubDirectoryGetsItsDirectoryFileWhenFirstRead) {
  store.set_directory_letter(18);
  ASSERT_EQ(store.read_directory(), 0);
  EXPECT_EQ(file_bytes("DIRYS.DSK"), directory_file(209));
  EXPECT_FALSE(fs::exists("DIRY0.DSK"));
}

TEST_F(StoreTest, NamesOfTheCurrentRequest) {
  name("WORK.SD");
  store.set_directory_name();
  EXPECT_EQ(std::string(request.directory_name.data()), "WORK.SD  ");
  store.set_directory_letter(3);
  store.return_to_main_directory();
  EXPECT_EQ(request.directory_name, BLANK_NAME);
  EXPECT_EQ(store.directory_letter(), '0');
  store.set_listing_name();
  EXPECT_EQ(std::string(request.file_name.data()), "DIRY++.DO");
}

TEST_F(StoreTest, ALengthWordAbove209FillsTheTableAndNoMore) {
  Bytes stored = directory_file(300, {"NOTES.DO"});
  stored.resize(2 + 300, 'Z');  // 91 bytes past the table
  put_file("DIRY0.DSK", stored);
  ASSERT_EQ(store.read_directory(), 0);
  EXPECT_EQ(store.directory.length, 300);
  EXPECT_EQ(entry(0), "NOTES.DO \r\n");
  EXPECT_EQ(entry(18), "         \r\n");
}

// A directory file shorter than its length word is no failure: what it has is
// taken, the rest of the table stays blank entries.
TEST_F(StoreTest, AShortDirectoryFileLeavesTheRestBlank) {
  const Bytes full = directory_file(209, {"A.DO", "B.DO", "C.DO"});
  struct Case {
    const char* what;
    std::size_t size;
    std::string slot0;
    std::string slot1;
  };
  const Case cases[] = {
      {"empty file", 0, "         \r\n", "         \r\n"},
      {"half a length word", 1, "         \r\n", "         \r\n"},
      {"length word only", 2, "         \r\n", "         \r\n"},
      {"one entry and a half", 2 + 11 + 4, "A.DO     \r\n", "B.DO     \r\n"},
      {"one entry and two bytes", 2 + 11 + 2, "A.DO     \r\n", "B.       \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file("DIRY0.DSK", Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.size)));
    store.directory.entries[5].fill('Q');  // left from an earlier read
    ASSERT_EQ(store.read_directory(), 0);
    EXPECT_EQ(entry(0), c.slot0);
    EXPECT_EQ(entry(1), c.slot1);
    EXPECT_EQ(entry(2), "         \r\n");
    EXPECT_EQ(entry(5), "         \r\n");
  }
}

// The programs write every directory file whole with length word 209; any
// other is damaged: it reads as it is, but a change may not use it.
TEST_F(StoreTest, ADirectoryFileIsDamagedWhenShortOrItsLengthWordIsNot209) {
  const Bytes whole = directory_file(209, {"A.DO"});
  struct Case {
    const char* what;
    Bytes file;
    bool damaged;
  };
  const auto first = [&whole](std::size_t size) {
    return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
  };
  Bytes longer = whole;
  longer.push_back('Z');
  const Case cases[] = {
      {"whole", whole, false},
      {"a byte past its 211", longer, false},
      {"empty", {}, true},
      {"half a length word", first(1), true},
      {"one byte short", first(210), true},
      {"length word 208", directory_file(208, {"A.DO"}), true},
      {"length word 210", directory_file(210, {"A.DO"}), true},
      {"length word 0", directory_file(0, {"A.DO"}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file("DIRY0.DSK", c.file);
    ASSERT_EQ(store.read_directory(), 0);
    EXPECT_EQ(store.directory.damaged, c.damaged);
    EXPECT_EQ(store.read_directory_to_change(), c.damaged ? -1 : 0);
    EXPECT_EQ(file_bytes("DIRY0.DSK"), c.file);
  }
  // A missing file is made whole, and is not damaged.
  fs::remove("DIRY0.DSK");
  EXPECT_EQ(store.read_directory_to_change(), 0);
  EXPECT_FALSE(store.directory.damaged);
}

TEST_F(StoreTest, AnUnreadableDirectoryFileFails) {
  fs::create_directory("DIRY0.DSK");  // opens, but every read is an error
  const int loaded = store.load_directory_file();
  EXPECT_TRUE(loaded == -1 || loaded == -2);
  EXPECT_EQ(store.read_directory(), -1);
}

// A full disk or a failed create: the write fails and the old file stays
// whole. A file that could not be made is told from one made and not
// written whole (a full disk).
TEST(StoreWriteTest, AWriteThatFailsOrFallsShortKeepsTheOldFile) {
  struct Case {
    const char* what;
    bool fail_create;
    bool fail_first_write;
    std::optional<int> short_write;
    bool fail_close;
    int result;
  };
  const Case cases[] = {
      {"cannot create", true, false, std::nullopt, false, -1},
      {"length word fails", false, true, std::nullopt, false, -2},
      {"length word short", false, false, 1, false, -2},
      {"cannot be put in place", false, false, std::nullopt, true, -2},
  };
  const Bytes old = directory_file(209, {"OLD.DO"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::FakeFiles files;
    files.put("DIRY0.DSK", std::span<const std::uint8_t>(old));
    CurrentRequest request;
    fakes::FakeStoreLock lock;
    Store store(files, lock, request);
    store.select_main_directory();
    files.fail_next_create = c.fail_create;
    files.fail_next_write = c.fail_first_write;
    files.short_next_write = c.short_write;
    files.fail_next_close = c.fail_close;
    EXPECT_EQ(store.write_directory(), c.result);
    EXPECT_EQ(files.files["DIRY0.DSK"], old);
    EXPECT_EQ(files.open_handles(), 0);
  }
}

}  // namespace
}  // namespace crate

namespace crate {
namespace {

// A data file is read whole or not at all: after any failure the buffer
// holds nothing, so no part of it can be taken for the file, and a length
// above the buffer reads none of its bytes.
TEST(StoreDataTest, ADataFileIsReadWholeOrNotAtAll) {
  struct Case {
    const char* what;
    std::string data;
    LoadOutcome outcome;
  };
  const Case cases[] = {
      {"whole", fakes::data_image("abc"), LoadOutcome::LOADED},
      {"no length word", "", LoadOutcome::LENGTH_SHORT},
      {"half a length word", "\x05", LoadOutcome::LENGTH_SHORT},
      {"data short", fakes::data_image(6, "abcd"), LoadOutcome::DATA_SHORT},
      {"longer than the buffer", fakes::data_image(9, "123456789"), LoadOutcome::TOO_LONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::FakeFiles files;
    files.put("FILE0A.DSK", c.data);
    CurrentRequest request;
    fakes::FakeStoreLock lock;
    Store store(files, lock, request);
    store.select_main_directory();
    store.current_slot = 0;
    store.set_slot_letter();
    FileBuffer buffer(8);
    std::fill(buffer.data.begin(), buffer.data.end(), 'o');
    buffer.count = 5;  // an earlier file's
    EXPECT_EQ(store.read_data_file(buffer), c.outcome);
    EXPECT_EQ(buffer.count, c.outcome == LoadOutcome::LOADED ? 3 : 0);
    if (c.outcome == LoadOutcome::TOO_LONG) {
      EXPECT_EQ(buffer.data[0], 'o');
    }
    EXPECT_EQ(files.open_handles(), 0);
  }
}

// A store over fake files whose main directory holds NOTES.DO.
class StoreOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files.put("DIRY0.DSK", std::span<const std::uint8_t>(stored));
    store.select_main_directory();
  }
  const Bytes stored = directory_file(209, {"NOTES.DO"});
  fakes::FakeFiles files;
  CurrentRequest request;
  fakes::FakeStoreLock lock;
  Store store{files, lock, request};
};

// A directory file that is there but cannot be opened is not taken for a
// missing one: its entries stay, and the read fails.
TEST_F(StoreOpenTest, ADirectoryThatFailsToOpenIsNeverReplacedByABlankOne) {
  files.refuse_open = "DIRY0.DSK";
  EXPECT_EQ(store.read_directory(), -1);
  EXPECT_EQ(files.files["DIRY0.DSK"], stored);
}

// A directory file that fails to open once, as one that another server puts
// in place at that moment does, is read again under the lock (several
// servers selecting new sub-directories of a new store at once got
// "PC: Directory Read Error" now and then).
TEST_F(StoreOpenTest, ADirectoryThatFailsToOpenOnceIsReadAgainUnderTheLock) {
  files.fail_next_open = true;
  EXPECT_EQ(store.read_directory(), 0);
  request.file_name = stored_name("NOTES.DO");
  EXPECT_EQ(store.find_entry(), 0);
  EXPECT_EQ(files.files["DIRY0.DSK"], stored);
}

TEST_F(StoreTest, NoFreeHandleLeavesTheDirectoryFileAlone) {
  const Bytes stored = directory_file(209, {"NOTES.DO"});
  put_file("DIRY0.DSK", stored);
  std::vector<FileHandle> held;
  for (FileHandle f; (f = files.open_read("DIRY0.DSK")) != NO_FILE;) held.push_back(f);
  EXPECT_EQ(store.read_directory(), -1);
  for (const FileHandle f : held) EXPECT_EQ(files.close(f), 0);
  EXPECT_EQ(file_bytes("DIRY0.DSK"), stored);
}

// A missing directory file is made under the store's lock, after a second
// look: another program may have made it, and written a name into it, while
// this one waited for the lock.
TEST(StoreLockTest, AMissingDirectoryIsMadeUnderTheLockAfterASecondLook) {
  const Bytes theirs = directory_file(209, {"THEIRS.DO"});
  struct Case {
    const char* what;
    bool made_meanwhile;
    bool lock_fails;
    int result;
  };
  const Case cases[] = {
      {"still missing under the lock", false, false, 0},
      {"made by another program meanwhile", true, false, 0},
      {"the lock cannot be taken", false, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::FakeFiles files;
    fakes::FakeStoreLock lock(&files.calls);
    CurrentRequest request;
    Store store(files, lock, request);
    store.select_main_directory();
    lock.fail_next_acquire = c.lock_fails;
    if (c.made_meanwhile) lock.on_acquire = [&] { files.put("DIRY0.DSK", std::span<const std::uint8_t>(theirs)); };
    EXPECT_EQ(store.read_directory(), c.result);
    EXPECT_FALSE(lock.held());
    if (c.lock_fails) {
      EXPECT_FALSE(files.exists("DIRY0.DSK"));
      continue;
    }
    const auto locked = std::find(files.calls.begin(), files.calls.end(), "lock");
    const auto created = std::find(files.calls.begin(), files.calls.end(), "create DIRY0.DSK");
    const auto unlocked = std::find(files.calls.begin(), files.calls.end(), "unlock");
    EXPECT_LT(locked, unlocked);
    EXPECT_EQ(created == files.calls.end(), c.made_meanwhile);
    if (!c.made_meanwhile) {
      EXPECT_TRUE(locked < created && created < unlocked);
    }
    EXPECT_EQ(files.files["DIRY0.DSK"], c.made_meanwhile ? theirs : directory_file(209));
  }
}

// A directory file that is there is read without the lock; one read while
// the lock is held (inside a change) does not take it a second time.
TEST(StoreLockTest, AnExistingDirectoryIsReadWithoutTakingTheLock) {
  fakes::FakeFiles files;
  fakes::FakeStoreLock lock(&files.calls);
  CurrentRequest request;
  Store store(files, lock, request);
  store.select_main_directory();
  const Bytes stored = directory_file(209, {"NOTES.DO"});
  files.put("DIRY0.DSK", std::span<const std::uint8_t>(stored));
  EXPECT_EQ(store.read_directory(), 0);
  EXPECT_EQ(lock.acquisitions, 0);
  ASSERT_EQ(lock.acquire(), 0);
  files.files.erase("DIRY0.DSK");
  EXPECT_EQ(store.read_directory(), 0);
  EXPECT_EQ(lock.acquisitions, 1);
  EXPECT_TRUE(lock.held());
  lock.release();
}

// A data file that the user may not write is not replaced by a save, though
// the directory would allow its rename: the save fails as a failed create
// does, and every store file stays as it was (a new name's entry included).
TEST_F(StoreTest, ASaveNeverReplacesADataFileTheUserMayNotWrite) {
  const Bytes directory = directory_file(209, {"KEEP.DO", "ALSO.DO"});
  put_file("DIRY0.DSK", directory);
  const Bytes kept{4, 0, 'k', 'e', 'e', 'p'};
  struct Case {
    const char* data_file;
    fs::perms mode;
    const char* name;  // saved under this name
  };
  const Case cases[] = {
      {"FILE0A.DSK", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, "KEEP.DO"},
      {"FILE0B.DSK", fs::perms::none, "ALSO.DO"},  // was acknowledged and then could not be loaded
      {"FILE0C.DSK", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, "NEW.DO"},
  };
  for (const Case& c : cases) {
    put_file(c.data_file, kept);
    fs::permissions(c.data_file, c.mode);
  }
  const std::optional<std::string> report = fakes::run_unprivileged([&] {
    PosixFiles own_files;
    PosixStoreLock own_lock;
    CurrentRequest own_request;
    Store own_store(own_files, own_lock, own_request);
    own_store.select_main_directory();
    FileBuffer buffer(29500);
    buffer.count = 3;
    std::string text;
    for (const Case& c : cases) {
      own_request.file_name = stored_name(c.name);
      const bool stored = own_store.store_file(buffer) == StoreOutcome::STORED;
      text += std::string(c.name) + (stored ? " stored\n" : " not stored\n");
    }
    return text;
  });
  if (!report) GTEST_SKIP() << "no unprivileged user to run as (root may write every file)";
  EXPECT_EQ(*report, "KEEP.DO not stored\nALSO.DO not stored\nNEW.DO not stored\n");
  for (const Case& c : cases) {
    fs::permissions(c.data_file, fs::perms::owner_read);
    EXPECT_EQ(file_bytes(c.data_file), kept) << c.data_file;
  }
  EXPECT_EQ(file_bytes("DIRY0.DSK"), directory);
}

}  // namespace
}  // namespace crate
