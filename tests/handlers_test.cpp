// The request handlers over in-memory files: what each one stores, sends and
// shows, the error code at every step of the failure table, and what is left
// behind by each failure.
#include "store/handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error_report.h"
#include "fakes/recording_server.h"

namespace crate {
namespace {

using fakes::packet;
using fakes::SentPacket;

// A directory entry on disk: the name blank-padded to nine, CR, LF.
std::string entry(std::string_view name) {
  std::string e(name);
  e.resize(NAME_SIZE, ' ');
  return e + "\r\n";
}

// A directory file: length word 209, the entries given (slot 0 first), then
// blank ones. "" gives a blank entry.
std::string directory(const std::vector<std::string_view>& names = {}) {
  std::string d{static_cast<char>(209), '\0'};
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    d += entry(slot < static_cast<int>(names.size()) ? names[slot] : "");
  }
  return d;
}

std::string length_word(std::uint16_t n) {
  return {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
}

// A data file: the length word, then the bytes.
std::string data_file(std::string_view bytes) {
  return length_word(static_cast<std::uint16_t>(bytes.size())) + std::string(bytes);
}

std::vector<std::string_view> nineteen_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (int slot = 0; slot < ENTRY_COUNT; ++slot) v.push_back("F" + std::to_string(slot) + ".DO");
    return v;
  }();
  return {names.begin(), names.end()};
}

class HandlersTest : public ::testing::Test {
 protected:
  // Makes file_name as take_name leaves it.
  void name(std::string_view text) {
    server.request.file_name = BLANK_NAME;
    std::copy(text.begin(), text.end(), server.request.file_name.begin());
  }
  void hold_in_buffer(std::string_view bytes) {
    std::copy(bytes.begin(), bytes.end(), server.buffer.data.begin());
    server.buffer.count = static_cast<std::uint16_t>(bytes.size());
  }
  std::string buffer_text() const {
    return std::string(server.buffer.data.begin(), server.buffer.data.begin() + server.buffer.count);
  }
  std::string directory_name() const { return server.request.directory_name.data(); }
  void select(int slot, std::string_view sub_name) {
    server.store.set_directory_letter(slot);
    std::copy(sub_name.begin(), sub_name.end(), server.request.directory_name.begin());
  }

  // Exactly one error report went out: the bell, the notice, the 'E' packet.
  void expect_error(ErrorCode code) {
    const std::string text(error_message(code));
    EXPECT_EQ(rig.packets(), std::vector<SentPacket>{packet('E', 0, text)});
    EXPECT_EQ(rig.screen.bells, 1);
    EXPECT_EQ(rig.screen.notices, std::vector<std::string>{text});
  }
  void expect_no_report() {
    EXPECT_TRUE(rig.packets().empty());
    EXPECT_EQ(rig.screen.bells, 0);
  }
  bool called(std::string_view call) const {
    return std::find(files.calls.begin(), files.calls.end(), call) != files.calls.end();
  }

  fakes::RecordingServer rig;
  Server& server = rig.server;
  fakes::FakeFiles& files = rig.files;

 public:
  void TearDown() override { EXPECT_EQ(files.open_handles(), 0) << "a file was left open"; }
};

// --- load_request_file: the listing --------------------------------------

TEST_F(HandlersTest, ListingHoldsTheNamedEntriesInSlotOrder) {
  files.put("DIRY0.DSK", directory({"NOTES.DO", "", " LD.BA", "PROG.BA", "WORK.SD"}));
  server.listing_requested = 1;
  server.store.set_listing_name();
  ASSERT_EQ(load_request_file(server), 0);
  EXPECT_EQ(buffer_text(), entry("NOTES.DO") + entry("PROG.BA") + entry("WORK.SD"));  // 33 bytes
  EXPECT_EQ(server.buffer.count, 33);
  EXPECT_EQ(server.request.file_type, 'X');
  expect_no_report();
}

TEST_F(HandlersTest, ListingOfANewSubDirectoryIsEmptyAndMakesItsFile) {
  select(2, "WORK.SD");
  server.listing_requested = 1;
  hold_in_buffer("old");
  ASSERT_EQ(load_request_file(server), 0);
  EXPECT_EQ(server.buffer.count, 0);
  EXPECT_EQ(files.text("DIRYC.DSK"), directory());
}

TEST_F(HandlersTest, ListingWhoseDirectoryCannotBeMadeIsAnOpenFileError) {
  server.listing_requested = 1;
  files.fail_next_create = true;
  EXPECT_EQ(load_request_file(server), -1);
  expect_error(OPEN_FILE_ERROR);
}

// --- load_request_file: a stored file ------------------------------------

TEST_F(HandlersTest, LoadChecksTheTypeLetterBeforeTouchingTheStore) {
  files.put("DIRY0.DSK", directory({"NOTES.DO", "PROG.BA", "PROG.CO", "NOTES.TX", "NOTES", "notes.do"}));
  files.put("FILE0A.DSK", data_file("a"));
  files.put("FILE0B.DSK", data_file("b"));
  files.put("FILE0C.DSK", data_file("c"));
  struct Case {
    std::string_view name;
    char type;
    bool sendable;
  };
  const Case cases[] = {
      {"NOTES.DO", 'D', true}, {"PROG.BA", 'B', true},   {"PROG.CO", 'C', true},
      {"NOTES.TX", 'T', false}, {"NOTES", '\0', false},  {"notes.do", 'd', false},
      {"ABCDEFGH.", '\0', false},  // the '.' in the last place: its type is the NUL
      {"A.X.DO", 'X', false},      // the first '.' counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    fakes::RecordingServer fresh;
    fresh.files.files = files.files;
    fresh.server.request.file_name = BLANK_NAME;
    std::copy(c.name.begin(), c.name.end(), fresh.server.request.file_name.begin());
    EXPECT_EQ(load_request_file(fresh.server), c.sendable ? 0 : -1);
    EXPECT_EQ(fresh.server.request.file_type, c.type);
    if (!c.sendable) {
      EXPECT_TRUE(fresh.files.calls.empty());
      EXPECT_EQ(fresh.packets(), std::vector<SentPacket>{packet('E', 0, "PC: Bad File Type")});
    }
  }
}

TEST_F(HandlersTest, LoadReadsTheDataFileOfTheEntrysSlot) {
  files.put("DIRY0.DSK", directory({"A.DO", "NOTES.DO"}));
  files.put("FILE0B.DSK", data_file(std::string("line\r\n\0\xff", 8)));
  name("NOTES.DO");
  ASSERT_EQ(load_request_file(server), 0);
  EXPECT_EQ(buffer_text(), std::string("line\r\n\0\xff", 8));
  EXPECT_EQ(server.request.file_type, 'D');
  expect_no_report();
}

TEST_F(HandlersTest, LoadOfAnEmptyFile) {
  files.put("DIRY0.DSK", directory({"EMPTY.DO"}));
  files.put("FILE0A.DSK", data_file(""));
  name("EMPTY.DO");
  hold_in_buffer("old");
  ASSERT_EQ(load_request_file(server), 0);
  EXPECT_EQ(server.buffer.count, 0);
}

TEST_F(HandlersTest, LoadFailuresReportTheirStep) {
  struct Case {
    const char* what;
    std::string directory_file;  // empty: none
    std::string data;            // FILE0A.DSK; "-": none
    bool fail_create;
    ErrorCode code;
  };
  const Case cases[] = {
      {"directory cannot be made", "", "-", true, DIRECTORY_READ_ERROR},
      {"name not stored", directory({"OTHER.DO"}), "-", false, FILE_NOT_FOUND_ERROR},
      {"data file missing", directory({"NOTES.DO"}), "-", false, OPEN_FILE_ERROR},
      {"no length word", directory({"NOTES.DO"}), "", false, FILE_READ_ERROR},
      {"half a length word", directory({"NOTES.DO"}), "\x05", false, FILE_READ_ERROR},
      {"data short", directory({"NOTES.DO"}), length_word(10) + "abc", false, FILE_READ_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::RecordingServer fresh;
    if (!c.directory_file.empty()) fresh.files.put("DIRY0.DSK", c.directory_file);
    if (c.data != "-") fresh.files.put("FILE0A.DSK", c.data);
    fresh.files.fail_next_create = c.fail_create;
    std::copy_n("NOTES.DO", 8, fresh.server.request.file_name.begin());
    EXPECT_EQ(load_request_file(fresh.server), -1);
    EXPECT_EQ(fresh.packets(), std::vector<SentPacket>{packet('E', 0, error_message(c.code))});
    EXPECT_EQ(fresh.files.open_handles(), 0);
  }
}

// A file longer than the buffer cannot be loaded whole: nothing of it is read.
TEST_F(HandlersTest, LoadOfAFileLargerThanTheBufferIsAFileReadError) {
  struct Case {
    const Edition* edition;
    std::uint16_t length;
    int result;
  };
  const Case cases[] = {
      {&V3_EDITION, 29500, 0}, {&V3_EDITION, 29501, -1}, {&V1_EDITION, 24576, 0}, {&V1_EDITION, 29500, -1},
      {&V3_EDITION, 0xFFFF, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    fakes::RecordingServer fresh(*c.edition);
    fresh.files.put("DIRY0.DSK", directory({"BIG.DO"}));
    fresh.files.put("FILE0A.DSK", length_word(c.length) + std::string(c.length, 'x'));
    std::copy_n("BIG.DO", 6, fresh.server.request.file_name.begin());
    std::fill(fresh.server.buffer.data.begin(), fresh.server.buffer.data.end(), 'o');
    EXPECT_EQ(load_request_file(fresh.server), c.result);
    if (c.result == 0) {
      EXPECT_EQ(fresh.server.buffer.count, c.length);
      continue;
    }
    EXPECT_EQ(fresh.packets(), std::vector<SentPacket>{packet('E', 0, "PC: File Read Error")});
    EXPECT_EQ(fresh.server.buffer.count, 0);
    EXPECT_EQ(fresh.server.buffer.data[0], 'o');
  }
}

// --- save_received_file ---------------------------------------------------

TEST_F(HandlersTest, SavingANewNameTakesTheLowestFreeSlot) {
  files.put("DIRY0.DSK", directory({"A.DO", " LD.BA", "C.DO"}));
  name("NOTES.DO");
  hold_in_buffer("Hi\r\n");
  ASSERT_EQ(save_received_file(server), 0);
  EXPECT_EQ(files.text("DIRY0.DSK"), directory({"A.DO", "NOTES.DO", "C.DO"}));
  EXPECT_EQ(files.text("FILE0B.DSK"), std::string("\x04\x00" "Hi\r\n", 6));  // length word 4, the bytes
  expect_no_report();
}

TEST_F(HandlersTest, SavingAStoredNameReplacesItsDataFileOnly) {
  files.put("DIRY0.DSK", directory({"A.DO", "NOTES.DO"}));
  files.put("FILE0B.DSK", data_file("old text"));
  name("NOTES.DO");
  hold_in_buffer("new");
  ASSERT_EQ(save_received_file(server), 0);
  EXPECT_EQ(files.text("FILE0B.DSK"), data_file("new"));
  EXPECT_FALSE(called("create DIRY0.DSK"));
}

TEST_F(HandlersTest, SavingIntoASubDirectoryUsesItsLetter) {
  select(18, "LAST.SD");
  name("X.BA");
  hold_in_buffer("");
  ASSERT_EQ(save_received_file(server), 0);
  EXPECT_EQ(files.text("DIRYS.DSK"), directory({"X.BA"}));
  EXPECT_EQ(files.text("FILESA.DSK"), std::string(2, '\0'));  // an empty file: length word 0
}

TEST_F(HandlersTest, SavingANewNameIntoAFullDirectoryChangesNothing) {
  files.put("DIRY0.DSK", directory(nineteen_names()));
  const auto before = files.files;
  name("NEW.DO");
  hold_in_buffer("x");
  EXPECT_EQ(save_received_file(server), -1);
  expect_error(DIRECTORY_FULL_ERROR);
  EXPECT_EQ(files.files, before);
}

TEST_F(HandlersTest, SaveFailuresReportTheirStepAndKeepOldFilesWhole) {
  struct Case {
    const char* what;
    bool stored;        // the name is already in slot 1; FILE0B.DSK holds "old"
    bool fail_open;     // the directory cannot be opened...
    bool fail_create;   // ... and the next create fails
    int short_write;    // the write numbered so takes one byte (0: none)
    int failing_close;  // the close numbered so fails (0: none)
    ErrorCode code;
    bool entry_stays;   // the directory file holds the name afterwards
  };
  const Case cases[] = {
      {"directory cannot be read or made", false, true, true, 0, 0, DIRECTORY_READ_ERROR, false},
      {"directory cannot be created", false, false, true, 0, 0, DIRECTORY_WRITE_ERROR, false},
      {"disk full in the directory", false, false, false, 2, 0, DIRECTORY_WRITE_ERROR, false},
      {"directory cannot be put in place", false, false, false, 0, 2, DIRECTORY_WRITE_ERROR, false},
      {"data file cannot be created", true, false, true, 0, 0, OPEN_FILE_ERROR, true},
      {"the new entry stays when the data fails", false, false, false, 3, 0, FILE_WRITE_ERROR, true},
      {"length word short", true, false, false, 1, 0, FILE_WRITE_ERROR, true},
      {"data short", true, false, false, 2, 0, FILE_WRITE_ERROR, true},
      {"data file cannot be put in place", true, false, false, 0, 2, FILE_WRITE_ERROR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::RecordingServer fresh;
    const std::string old_directory = directory({"A.DO", c.stored ? "NOTES.DO" : ""});
    if (!c.fail_open) fresh.files.put("DIRY0.DSK", old_directory);
    fresh.files.put("FILE0B.DSK", data_file("old"));
    fresh.files.fail_next_open = c.fail_open;
    fresh.files.fail_next_create = c.fail_create;
    fresh.counted.short_write_number = c.short_write;
    fresh.counted.short_write_bytes = 1;
    fresh.counted.failing_close_number = c.failing_close;
    std::copy_n("NOTES.DO", 8, fresh.server.request.file_name.begin());
    const std::string text = "new text";
    std::copy(text.begin(), text.end(), fresh.server.buffer.data.begin());
    fresh.server.buffer.count = static_cast<std::uint16_t>(text.size());

    EXPECT_EQ(save_received_file(fresh.server), -1);
    EXPECT_EQ(fresh.packets(), std::vector<SentPacket>{packet('E', 0, error_message(c.code))});
    EXPECT_EQ(fresh.files.text("FILE0B.DSK"), data_file("old"));
    if (!c.fail_open) {
      EXPECT_EQ(fresh.files.text("DIRY0.DSK"), c.entry_stays ? directory({"A.DO", "NOTES.DO"}) : old_directory);
    }
    EXPECT_EQ(fresh.files.open_handles(), 0);
  }
}

}  // namespace
}  // namespace crate
