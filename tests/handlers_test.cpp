// The request handlers over in-memory files: what each one stores, sends and
// shows, the error code at every step of the failure table, and what is left
// behind by each failure.
#include "core/handlers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/error_report.h"
#include "fakes/recording_server.h"
#include "fakes/store_images.h"

namespace crate {
namespace {

using fakes::data_image;
using fakes::directory_entry;
using fakes::directory_image;
using fakes::length_word;
using fakes::packet;
using fakes::SentPacket;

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
  files.put("DIRY0.DSK", directory_image({"NOTES.DO", "", " LD.BA", "PROG.BA", "WORK.SD"}));
  server.listing_requested = 1;
  server.store.set_listing_name();
  ASSERT_EQ(load_request_file(server.handlers()), 0);
  EXPECT_EQ(buffer_text(),
            directory_entry("NOTES.DO") + directory_entry("PROG.BA") + directory_entry("WORK.SD"));  // 33 bytes
  EXPECT_EQ(server.buffer.count, 33);
  EXPECT_EQ(server.request.file_type, 'X');
  expect_no_report();
}

TEST_F(HandlersTest, ListingOfANewSubDirectoryIsEmptyAndMakesItsFile) {
  select(2, "WORK.SD");
  server.listing_requested = 1;
  hold_in_buffer("old");
  ASSERT_EQ(load_request_file(server.handlers()), 0);
  EXPECT_EQ(server.buffer.count, 0);
  EXPECT_EQ(files.text("DIRYC.DSK"), directory_image());
}

TEST_F(HandlersTest, ListingWhoseDirectoryCannotBeMadeIsAnOpenFileError) {
  server.listing_requested = 1;
  files.fail_next_create = true;
  EXPECT_EQ(load_request_file(server.handlers()), -1);
  expect_error(OPEN_FILE_ERROR);
}

// --- load_request_file: a stored file ------------------------------------

TEST_F(HandlersTest, LoadChecksTheTypeLetterBeforeTouchingTheStore) {
  files.put("DIRY0.DSK", directory_image({"NOTES.DO", "PROG.BA", "PROG.CO", "NOTES.TX", "NOTES", "notes.do"}));
  files.put("FILE0A.DSK", data_image("a"));
  files.put("FILE0B.DSK", data_image("b"));
  files.put("FILE0C.DSK", data_image("c"));
  struct Case {
    std::string_view name;
    char type;
    bool sendable;
  };
  const Case cases[] = {
      {"NOTES.DO", 'D', true},
      {"PROG.BA", 'B', true},
      {"PROG.CO", 'C', true},
      {"NOTES.TX", 'T', false},
      {"NOTES", '\0', false},
      {"notes.do", 'd', false},
      {"ABCDEFGH.", '\0', false},  // the '.' in the last place: its
                                   // type is the NUL
      {"A.X.DO", 'X', false},      // the first '.' counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    fakes::RecordingServer fresh;
    fresh.files.files = files.files;
    fresh.server.request.file_name = BLANK_NAME;
    std::copy(c.name.begin(), c.name.end(), fresh.server.request.file_name.begin());
    EXPECT_EQ(load_request_file(fresh.server.handlers()), c.sendable ? 0 : -1);
    EXPECT_EQ(fresh.server.request.file_type, c.type);
    if (!c.sendable) {
      EXPECT_TRUE(fresh.files.calls.empty());
      EXPECT_EQ(fresh.packets(), std::vector<SentPacket>{packet('E', 0, "PC: Bad File Type")});
    }
  }
}

TEST_F(HandlersTest, LoadReadsTheDataFileOfTheEntrysSlot) {
  files.put("DIRY0.DSK", directory_image({"A.DO", "NOTES.DO"}));
  files.put("FILE0B.DSK", data_image(std::string("line\r\n\0\xff", 8)));
  name("NOTES.DO");
  ASSERT_EQ(load_request_file(server.handlers()), 0);
  EXPECT_EQ(buffer_text(), std::string("line\r\n\0\xff", 8));
  EXPECT_EQ(server.request.file_type, 'D');
  expect_no_report();
}

TEST_F(HandlersTest, LoadOfAnEmptyFile) {
  files.put("DIRY0.DSK", directory_image({"EMPTY.DO"}));
  files.put("FILE0A.DSK", data_image(""));
  name("EMPTY.DO");
  hold_in_buffer("old");
  ASSERT_EQ(load_request_file(server.handlers()), 0);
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
      {"name not stored", directory_image({"OTHER.DO"}), "-", false, FILE_NOT_FOUND_ERROR},
      {"data file missing", directory_image({"NOTES.DO"}), "-", false, OPEN_FILE_ERROR},
      {"no length word", directory_image({"NOTES.DO"}), "", false, FILE_READ_ERROR},
      {"half a length word", directory_image({"NOTES.DO"}), "\x05", false, FILE_READ_ERROR},
      {"data short", directory_image({"NOTES.DO"}), length_word(10) + "abc", false, FILE_READ_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::RecordingServer fresh;
    if (!c.directory_file.empty()) fresh.files.put("DIRY0.DSK", c.directory_file);
    if (c.data != "-") fresh.files.put("FILE0A.DSK", c.data);
    fresh.files.fail_next_create = c.fail_create;
    std::copy_n("NOTES.DO", 8, fresh.server.request.file_name.begin());
    EXPECT_EQ(load_request_file(fresh.server.handlers()), -1);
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
      {&V3_EDITION, 29500, 0},  {&V3_EDITION, 29501, -1},  {&V1_EDITION, 24576, 0},
      {&V1_EDITION, 29500, -1}, {&V3_EDITION, 0xFFFF, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    fakes::RecordingServer fresh(*c.edition);
    fresh.files.put("DIRY0.DSK", directory_image({"BIG.DO"}));
    fresh.files.put("FILE0A.DSK", length_word(c.length) + std::string(c.length, 'x'));
    std::copy_n("BIG.DO", 6, fresh.server.request.file_name.begin());
    std::fill(fresh.server.buffer.data.begin(), fresh.server.buffer.data.end(), 'o');
    EXPECT_EQ(load_request_file(fresh.server.handlers()), c.result);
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
  files.put("DIRY0.DSK", directory_image({"A.DO", " LD.BA", "C.DO"}));
  name("NOTES.DO");
  hold_in_buffer("Hi\r\n");
  ASSERT_EQ(save_received_file(server.handlers()), 0);
  EXPECT_EQ(files.text("DIRY0.DSK"), directory_image({"A.DO", "NOTES.DO", "C.DO"}));
  EXPECT_EQ(files.text("FILE0B.DSK"), std::string("\x04\x00"
                                                  "Hi\r\n",
                                                  6));  // length word 4, the bytes
  expect_no_report();
}

TEST_F(HandlersTest, SavingAStoredNameReplacesItsDataFileOnly) {
  files.put("DIRY0.DSK", directory_image({"A.DO", "NOTES.DO"}));
  files.put("FILE0B.DSK", data_image("old text"));
  name("NOTES.DO");
  hold_in_buffer("new");
  ASSERT_EQ(save_received_file(server.handlers()), 0);
  EXPECT_EQ(files.text("FILE0B.DSK"), data_image("new"));
  EXPECT_FALSE(called("create DIRY0.DSK"));
}

TEST_F(HandlersTest, SavingIntoASubDirectoryUsesItsLetter) {
  select(18, "LAST.SD");
  name("X.BA");
  hold_in_buffer("");
  ASSERT_EQ(save_received_file(server.handlers()), 0);
  EXPECT_EQ(files.text("DIRYS.DSK"), directory_image({"X.BA"}));
  EXPECT_EQ(files.text("FILESA.DSK"), std::string(2, '\0'));  // an empty file: length word 0
}

TEST_F(HandlersTest, SavingANewNameIntoAFullDirectoryChangesNothing) {
  files.put("DIRY0.DSK", directory_image(nineteen_names()));
  const auto before = files.files;
  name("NEW.DO");
  hold_in_buffer("x");
  EXPECT_EQ(save_received_file(server.handlers()), -1);
  expect_error(DIRECTORY_FULL_ERROR);
  EXPECT_EQ(files.files, before);
}

// A directory file that was lost (or lost entries) leaves data files whose
// slots are blank: a new name passes over each such slot, and in the main
// directory over one whose sub-directory's files are there, so that nothing
// lying there is written over or taken in.
TEST_F(HandlersTest, ANewNamePassesOverABlankSlotWhoseFilesAreThere) {
  struct Case {
    const char* what;
    char letter;                     // the directory saved into
    std::vector<std::string> lying;  // the files there before
    std::string taken;               // the data file written
  };
  const Case cases[] = {
      {"its data file", '0', {"FILE0A.DSK"}, "FILE0B.DSK"},
      {"two data files", '0', {"FILE0A.DSK", "FILE0B.DSK"}, "FILE0C.DSK"},
      {"the directory file of its sub-directory", '0', {"DIRYA.DSK"}, "FILE0B.DSK"},
      {"a data file of its sub-directory", '0', {"FILEAS.DSK"}, "FILE0B.DSK"},
      {"in a sub-directory, its data file", 'C', {"FILECA.DSK"}, "FILECB.DSK"},
      // Only the main directory's slots lead to sub-directories.
      {"in a sub-directory, another sub-directory's files", 'C', {"DIRYA.DSK", "FILEAA.DSK"}, "FILECA.DSK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::RecordingServer fresh;
    if (c.letter != '0') fresh.server.store.set_directory_letter(c.letter - 'A');
    for (const std::string& file : c.lying) fresh.files.put(file, data_image("precious"));
    std::copy_n("NEW.DO", 6, fresh.server.request.file_name.begin());
    std::copy_n("new", 3, fresh.server.buffer.data.begin());
    fresh.server.buffer.count = 3;
    ASSERT_EQ(save_received_file(fresh.server.handlers()), 0);
    EXPECT_TRUE(fresh.packets().empty());
    EXPECT_EQ(fresh.files.text(c.taken), data_image("new"));
    for (const std::string& file : c.lying) EXPECT_EQ(fresh.files.text(file), data_image("precious")) << file;
    const std::string directory_file = std::string("DIRY") + c.letter + ".DSK";
    const int slot = c.taken[SLOT_LETTER_INDEX] - 'A';
    std::vector<std::string_view> names(static_cast<std::size_t>(slot), "");
    names.push_back("NEW.DO");
    EXPECT_EQ(fresh.files.text(directory_file), directory_image(names));
  }
}

// When every blank slot is held so, the save fails as in a full directory,
// changes nothing, and the cause names a file that holds a slot and the way
// out.
TEST_F(HandlersTest, ASaveWhoseBlankSlotsAreAllHeldIsADirectoryFullError) {
  std::vector<std::string_view> names = nineteen_names();
  names[4] = "";
  names[11] = "";
  files.put("DIRY0.DSK", directory_image(names));
  files.put("FILE0E.DSK", data_image("precious"));
  files.put("DIRYL.DSK", directory_image({"IN.DO"}));
  const auto before = files.files;
  name("NEW.DO");
  hold_in_buffer("x");
  EXPECT_EQ(save_received_file(server.handlers()), -1);
  expect_error(DIRECTORY_FULL_ERROR);
  EXPECT_EQ(files.files, before);
  EXPECT_EQ(server.store.cause(),
            "2 blank entries of DIRY0.DSK not taken: files that no entry lists hold their slots (such as "
            "FILE0E.DSK); crate-store check names them, crate-store repair lists them");
}

TEST_F(HandlersTest, SaveFailuresReportTheirStepAndKeepOldFilesWhole) {
  // A new name's directory file is written aside first, so that each step
  // fails with the error of its place in a save (the directory, then the
  // data file); the data file is put in place before the directory file,
  // and a failure leaves nothing behind: no listed name without its data,
  // no new data file without its name (a new name's slot has no data
  // file before it, so none is left after). Writes: for a new name 1 and 2 are
  // the directory's, 3 and 4 the data file's; for a stored name 1 and 2 the
  // data file's. Closes: 1 is the directory file's after reading it, 2 the
  // data file's, 3 a new name's directory file's.
  struct Case {
    const char* what;
    bool stored;                // the name is already in slot 1; FILE0B.DSK holds "old"
    bool fail_open;             // the directory cannot be opened...
    bool fail_create;           // ... and the next create fails
    const char* refuse_create;  // this file cannot be created
    int short_write;            // the write numbered so takes one byte (0: none)
    int failing_close;          // the close numbered so fails (0: none)
    ErrorCode code;
  };
  const Case cases[] = {
      {"directory cannot be read or made", false, true, true, "", 0, 0, DIRECTORY_READ_ERROR},
      {"new name, directory cannot be created", false, false, false, "DIRY0.DSK", 0, 0, DIRECTORY_WRITE_ERROR},
      {"new name, disk full in the directory", false, false, false, "", 1, 0, DIRECTORY_WRITE_ERROR},
      {"new name, disk full in the directory's entries", false, false, false, "", 2, 0, DIRECTORY_WRITE_ERROR},
      {"new name, data file cannot be created", false, false, false, "FILE0B.DSK", 0, 0, OPEN_FILE_ERROR},
      {"new name, length word short", false, false, false, "", 3, 0, FILE_WRITE_ERROR},
      {"new name, data short", false, false, false, "", 4, 0, FILE_WRITE_ERROR},
      {"new name, data file cannot be put in place", false, false, false, "", 0, 2, FILE_WRITE_ERROR},
      // The new data file goes with the name it could not be given.
      {"new name, directory cannot be put in place", false, false, false, "", 0, 3, DIRECTORY_WRITE_ERROR},
      {"stored name, data file cannot be created", true, false, true, "", 0, 0, OPEN_FILE_ERROR},
      {"stored name, length word short", true, false, false, "", 1, 0, FILE_WRITE_ERROR},
      {"stored name, data short", true, false, false, "", 2, 0, FILE_WRITE_ERROR},
      {"stored name, data file cannot be put in place", true, false, false, "", 0, 2, FILE_WRITE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::RecordingServer fresh;
    const std::string old_directory = directory_image({"A.DO", c.stored ? "NOTES.DO" : ""});
    if (!c.fail_open) fresh.files.put("DIRY0.DSK", old_directory);
    // A stored name's data file; a new name's slot holds none (a slot whose
    // data file is there is not taken for a new name).
    if (c.stored) fresh.files.put("FILE0B.DSK", data_image("old"));
    fresh.files.fail_next_open = c.fail_open;
    fresh.files.fail_next_create = c.fail_create;
    fresh.files.refuse_create = c.refuse_create;
    fresh.files.short_write_at = c.short_write - 1;  // numbered from 1, 0 for none
    fresh.files.short_write_keeps = 1;
    fresh.files.fail_close_at = c.failing_close - 1;
    std::copy_n("NOTES.DO", 8, fresh.server.request.file_name.begin());
    const std::string text = "new text";
    std::copy(text.begin(), text.end(), fresh.server.buffer.data.begin());
    fresh.server.buffer.count = static_cast<std::uint16_t>(text.size());

    EXPECT_EQ(save_received_file(fresh.server.handlers()), -1);
    EXPECT_EQ(fresh.packets(), std::vector<SentPacket>{packet('E', 0, error_message(c.code))});
    EXPECT_EQ(fresh.files.exists("FILE0B.DSK"), c.stored);
    if (c.stored) {
      EXPECT_EQ(fresh.files.text("FILE0B.DSK"), data_image("old"));
    }
    if (!c.fail_open) {
      EXPECT_EQ(fresh.files.text("DIRY0.DSK"), old_directory);
    }
    EXPECT_EQ(fresh.files.open_handles(), 0);
  }
}

// The store's directory is written aside before the data file is made, and
// put in place after it.
TEST_F(HandlersTest, ANewNameIsListedOnlyOnceItsDataFileIsInPlace) {
  files.put("DIRY0.DSK", directory_image({"A.DO"}));
  name("NOTES.DO");
  hold_in_buffer("text");
  ASSERT_EQ(save_received_file(server.handlers()), 0);
  const auto last = [this](std::string_view call) {
    return std::find(files.calls.rbegin(), files.calls.rend(), call).base();
  };
  // Handles: the new directory file is 5, the data file 6.
  EXPECT_LT(last("create DIRY0.DSK"), last("create FILE0B.DSK"));
  EXPECT_LT(last("close 6"), last("close 5"));
  EXPECT_EQ(files.text("DIRY0.DSK"), directory_image({"A.DO", "NOTES.DO"}));
  EXPECT_EQ(files.text("FILE0B.DSK"), data_image("text"));
}

// --- kill_file -------------------------------------------------------------

TEST_F(HandlersTest, KillBlanksTheEntryThenDeletesTheDataFile) {
  files.put("DIRY0.DSK", directory_image({"A.DO", "B.DO", "C.DO", "D.DO", "NOTES.DO"}));
  files.put("FILE0E.DSK", data_image("text"));
  rig.request_data("ENOTES.DO");
  kill_file(server.handlers());
  EXPECT_EQ(files.text("DIRY0.DSK"), directory_image({"A.DO", "B.DO", "C.DO", "D.DO", " OTES.DO"}));
  EXPECT_FALSE(files.exists("FILE0E.DSK"));
  const auto written = std::find(files.calls.begin(), files.calls.end(), "create DIRY0.DSK");
  const auto deleted = std::find(files.calls.begin(), files.calls.end(), "remove FILE0E.DSK");
  EXPECT_LT(written, deleted);  // the entry leaves the directory first
  expect_no_report();
}

TEST_F(HandlersTest, KillFailuresReportTheirStep) {
  struct Case {
    const char* what;
    std::string_view request;
    bool fail_create;
    bool data_there;
    ErrorCode code;
    bool entry_gone;
  };
  const Case cases[] = {
      {"name not stored", "EOTHER.DO", false, true, FILE_NOT_FOUND_ERROR, false},
      {"directory cannot be written", "ENOTES.DO", true, true, DIRECTORY_WRITE_ERROR, false},
      {"data file already missing", "ENOTES.DO", false, false, DELETE_FILE_ERROR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::RecordingServer fresh;
    fresh.files.put("DIRY0.DSK", directory_image({"NOTES.DO"}));
    if (c.data_there) fresh.files.put("FILE0A.DSK", data_image("text"));
    fresh.files.fail_next_create = c.fail_create;
    fresh.request_data(c.request);
    kill_file(fresh.server.handlers());
    EXPECT_EQ(fresh.packets(), std::vector<SentPacket>{packet('E', 0, error_message(c.code))});
    EXPECT_EQ(fresh.files.text("DIRY0.DSK"), directory_image({c.entry_gone ? " OTES.DO" : "NOTES.DO"}));
    EXPECT_EQ(fresh.files.exists("FILE0A.DSK"), c.data_there);
  }
}

TEST_F(HandlersTest, KillOfAnUnreadableDirectoryIsADirectoryReadError) {
  files.fail_next_open = true;
  files.fail_next_create = true;
  rig.request_data("ENOTES.DO");
  kill_file(server.handlers());
  expect_error(DIRECTORY_READ_ERROR);
}

// In the main directory a '.' followed by 'S' anywhere makes the name a
// sub-directory's; in a sub-directory no name is.
TEST_F(HandlersTest, KillTellsSubDirectoriesByDotS) {
  struct Case {
    std::string_view name;
    bool in_subdirectory;
    bool subdirectory_kill;
  };
  const Case cases[] = {
      {"WORK.SD", false, true},    {"A.S", false, true},      {".SX", false, true},     {"NOTES.DO", false, false},
      {"ABCDEFGH.", false, false}, {"WORK.sd", false, false}, {"WORK.SD", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.in_subdirectory ? " in a sub-directory" : ""));
    fakes::RecordingServer fresh;
    fresh.files.put("DIRY0.DSK", directory_image({"SUB.SD", std::string_view(c.name)}));
    fresh.files.put("DIRYA.DSK", directory_image({std::string_view(c.name)}));
    fresh.files.put("FILE0B.DSK", data_image("main"));
    fresh.files.put("FILEAA.DSK", data_image("sub"));
    if (c.in_subdirectory) {
      fresh.server.store.set_directory_letter(0);
      std::copy_n("SUB.SD", 6, fresh.server.request.directory_name.begin());
    }
    fresh.request_data("E" + std::string(c.name));
    kill_file(fresh.server.handlers());
    EXPECT_TRUE(fresh.packets().empty());
    // As a sub-directory, slot 1 of the main directory has the directory file
    // DIRYB.DSK (made empty, then deleted); its slot's data file is not touched.
    const auto& calls = fresh.files.calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "remove DIRYB.DSK"), c.subdirectory_kill ? 1 : 0);
    EXPECT_EQ(fresh.files.exists("FILE0B.DSK"), c.subdirectory_kill || c.in_subdirectory);
    EXPECT_EQ(fresh.files.exists("FILEAA.DSK"), !c.in_subdirectory);
  }
}

// --- kill_subdirectory ----------------------------------------------------

class SubDirectoryKillTest : public HandlersTest {
 protected:
  // WORK.SD in slot 2 of the main directory (DIRYC.DSK) with files in its
  // slots 0 and 3, and a killed entry in slot 1 whose data file is gone.
  void SetUp() override {
    files.put("DIRY0.DSK", directory_image({"A.DO", "B.DO", "WORK.SD"}));
    files.put("FILE0A.DSK", data_image("a"));
    files.put("DIRYC.DSK", directory_image({"ONE.DO", " WO.DO", "", "FOUR.BA"}));
    files.put("FILECA.DSK", data_image("one"));
    files.put("FILECD.DSK", data_image("four"));
    rig.request_data("EWORK.SD");
  }
};

TEST_F(SubDirectoryKillTest, DeletesItsFilesThenItsDirectoryThenItsEntry) {
  kill_file(server.handlers());
  expect_no_report();
  EXPECT_FALSE(files.exists("FILECA.DSK"));
  EXPECT_FALSE(files.exists("FILECD.DSK"));
  EXPECT_FALSE(files.exists("DIRYC.DSK"));
  EXPECT_EQ(files.text("DIRY0.DSK"), directory_image({"A.DO", "B.DO", " ORK.SD"}));
  EXPECT_TRUE(files.exists("FILE0A.DSK"));
  EXPECT_EQ(server.store.directory_letter(), '0');
  EXPECT_EQ(directory_name(), "         ");
}

TEST_F(SubDirectoryKillTest, WithoutADirectoryFileItIsEmpty) {
  files.files.erase("DIRYC.DSK");
  kill_file(server.handlers());
  expect_no_report();
  EXPECT_FALSE(files.exists("DIRYC.DSK"));
  EXPECT_EQ(files.text("DIRY0.DSK"), directory_image({"A.DO", "B.DO", " ORK.SD"}));
}

TEST_F(SubDirectoryKillTest, AFailingDeleteRecordsTheDeletesSoFar) {
  files.files.erase("FILECD.DSK");  // slot 3's data file will not delete
  files.put("DIRYC.DSK", directory_image({"ONE.DO", "", "", "FOUR.BA", "FIVE.DO"}));
  files.put("FILECE.DSK", data_image("five"));
  kill_file(server.handlers());
  expect_error(DELETE_FILE_ERROR);
  EXPECT_FALSE(files.exists("FILECA.DSK"));
  EXPECT_TRUE(files.exists("FILECE.DSK"));  // not reached
  EXPECT_EQ(files.text("DIRYC.DSK"), directory_image({" NE.DO", "", "", " OUR.BA", "FIVE.DO"}));
  EXPECT_EQ(files.text("DIRY0.DSK"), directory_image({"A.DO", "B.DO", "WORK.SD"}));  // its entry stays
  EXPECT_EQ(server.store.directory_letter(), '0');
}

TEST_F(SubDirectoryKillTest, FailuresReportTheirStepAndLeaveTheMainDirectorySelected) {
  struct Case {
    const char* what;
    std::string_view request;
    bool no_sub_file;  // DIRYC.DSK missing...
    bool fail_create;  // ... and the next create fails
    int failing_close;
    ErrorCode code;
  };
  const Case cases[] = {
      {"not in the main directory", "EPLAY.SD", false, false, 0, FILE_NOT_FOUND_ERROR},
      {"its directory cannot be made", "EWORK.SD", true, true, 0, DIRECTORY_READ_ERROR},
      // closes: main read, sub read, main read again, main write
      {"the main directory cannot be written", "EWORK.SD", false, false, 4, DIRECTORY_WRITE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::RecordingServer fresh;
    fresh.files.files = files.files;
    if (c.no_sub_file) fresh.files.files.erase("DIRYC.DSK");
    fresh.files.fail_next_create = c.fail_create;
    fresh.files.fail_close_at = c.failing_close - 1;  // numbered from 1, 0 for none
    fresh.request_data(c.request);
    kill_file(fresh.server.handlers());
    EXPECT_EQ(fresh.packets(), std::vector<SentPacket>{packet('E', 0, error_message(c.code))});
    EXPECT_EQ(fresh.files.text("DIRY0.DSK"), directory_image({"A.DO", "B.DO", "WORK.SD"}));
    EXPECT_EQ(fresh.server.store.directory_letter(), '0');
    EXPECT_EQ(fresh.files.open_handles(), 0);
  }
}

// --- send_file_size ---------------------------------------------------------

TEST_F(HandlersTest, SizeIsTheLengthWordAsASizeField) {
  files.put("DIRY0.DSK", directory_image({"NOTES.DO"}));
  files.put("FILE0A.DSK", length_word(1234) + "only a few bytes");  // not the DOS file's size
  rig.request_data("SNOTES.DO");
  send_file_size(server.handlers(), 5);
  // 1234 = 0x04D2: digits 0, 4, 13, 2 as ' ', '$', '-', '"'
  EXPECT_EQ(rig.packets(), std::vector<SentPacket>{packet('Y', 5, " $-\"")});
  const std::vector<std::uint8_t> frame{1,                    // SOH
                                        '\'',                 // LEN: tochar(4 data + 3)
                                        '%',                  // SEQ: tochar(5)
                                        'Y',                  // TYPE
                                        ' ',  '$', '-', '"',  // the size field
                                        'X',                  // check: sum 312, 312 & 255 = 56, tochar(56)
                                        13};                  // end of line
  EXPECT_EQ(rig.port.sent(), frame);
  EXPECT_EQ(rig.screen.bells, 0);
}

TEST_F(HandlersTest, SizeOfAFileLargerThanTheBufferIsSentAsItIs) {
  files.put("DIRY0.DSK", directory_image({"BIG.DO"}));
  files.put("FILE0A.DSK", length_word(0xFFFF));
  rig.request_data("SBIG.DO");
  send_file_size(server.handlers(), 0);
  EXPECT_EQ(rig.packets(), std::vector<SentPacket>{packet('Y', 0, "////")});
  EXPECT_LE(server.buffer.count, server.buffer.size());
}

TEST_F(HandlersTest, SizeFailuresReportTheirStepAndSendNoAnswer) {
  struct Case {
    const char* what;
    std::string_view request;
    std::string data;  // "-": no data file
    ErrorCode code;
  };
  const Case cases[] = {
      {"name not stored", "SOTHER.DO", data_image("x"), FILE_NOT_FOUND_ERROR},
      {"data file missing", "SNOTES.DO", "-", OPEN_FILE_ERROR},
      {"length word short", "SNOTES.DO", "\x04", FILE_READ_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::RecordingServer fresh;
    fresh.files.put("DIRY0.DSK", directory_image({"NOTES.DO"}));
    if (c.data != "-") fresh.files.put("FILE0A.DSK", c.data);
    fresh.request_data(c.request);
    send_file_size(fresh.server.handlers(), 3);
    EXPECT_EQ(fresh.packets(), std::vector<SentPacket>{packet('E', 0, error_message(c.code))});
    EXPECT_EQ(fresh.files.open_handles(), 0);
  }
  files.fail_next_open = true;
  files.fail_next_create = true;
  rig.request_data("SNOTES.DO");
  send_file_size(server.handlers(), 3);
  expect_error(DIRECTORY_READ_ERROR);
}

// --- select_subdirectory ------------------------------------------------------

TEST_F(HandlersTest, SelectingABlankOrEmptyNameReturnsToTheMainDirectory) {
  for (const std::string_view request : {"T ", "T", "T SUB.SD"}) {
    SCOPED_TRACE(std::string(request));
    select(4, "OLD.SD");
    files.calls.clear();
    rig.request_data(request);
    select_subdirectory(server.handlers());
    EXPECT_EQ(server.store.directory_letter(), '0');
    EXPECT_EQ(directory_name(), "         ");
    EXPECT_TRUE(files.calls.empty());
  }
  expect_no_report();
}

TEST_F(HandlersTest, SelectingAStoredNameWritesNothing) {
  files.put("DIRY0.DSK", directory_image({"A.DO", "WORK.SD"}));
  rig.request_data("TWORK.SD");
  select_subdirectory(server.handlers());
  EXPECT_EQ(server.store.directory_letter(), 'B');
  EXPECT_EQ(directory_name(), "WORK.SD  ");
  EXPECT_FALSE(called("create DIRY0.DSK"));
  EXPECT_FALSE(files.exists("DIRYB.DSK"));
  expect_no_report();
}

TEST_F(HandlersTest, SelectingANewNameAddsItToTheMainDirectory) {
  files.put("DIRY0.DSK", directory_image({"A.DO", " LD.SD", "C.DO"}));
  select(2, "C.DO");  // selects are looked up in the main directory from anywhere
  rig.request_data("TNEW.SD");
  select_subdirectory(server.handlers());
  EXPECT_EQ(files.text("DIRY0.DSK"), directory_image({"A.DO", "NEW.SD", "C.DO"}));
  EXPECT_EQ(server.store.directory_letter(), 'B');
  EXPECT_EQ(directory_name(), "NEW.SD   ");
  EXPECT_FALSE(files.exists("DIRYB.DSK"));  // made by the first read in it
  expect_no_report();
}

// A new sub-directory never takes over the files of one whose entry was
// lost: its slot is one where none of them are.
TEST_F(HandlersTest, ANewSubDirectoryPassesOverASlotWhoseFilesAreThere) {
  files.put("DIRY0.DSK", directory_image({"", "", "C.DO"}));
  files.put("DIRYA.DSK", directory_image({"X.DO"}));
  files.put("FILEAA.DSK", data_image("lost"));
  files.put("FILE0B.DSK", data_image("lost too"));
  rig.request_data("TNEW.SD");
  select_subdirectory(server.handlers());
  expect_no_report();
  EXPECT_EQ(files.text("DIRY0.DSK"), directory_image({"", "", "C.DO", "NEW.SD"}));
  EXPECT_EQ(server.store.directory_letter(), 'D');
  EXPECT_EQ(files.text("DIRYA.DSK"), directory_image({"X.DO"}));
  // Every slot held: a full directory, and nothing is written.
  fakes::RecordingServer held;
  std::vector<std::string_view> names = nineteen_names();
  names[7] = "";
  held.files.put("DIRY0.DSK", directory_image(names));
  held.files.put("FILEHC.DSK", data_image("lost"));
  const auto before = held.files.files;
  held.request_data("TNEW.SD");
  select_subdirectory(held.server.handlers());
  EXPECT_EQ(held.packets(), std::vector<SentPacket>{packet('E', 0, error_message(DIRECTORY_FULL_ERROR))});
  EXPECT_EQ(held.files.files, before);
  EXPECT_NE(held.server.store.cause().find("FILEHC.DSK"), std::string_view::npos) << held.server.store.cause();
}

TEST_F(HandlersTest, AFailedSelectLeavesTheMainDirectoryAndNoName) {
  struct Case {
    const char* what;
    std::vector<std::string_view> names;
    bool fail_open;
    bool fail_create;
    ErrorCode code;
  };
  const Case cases[] = {
      {"main directory unreadable", {}, true, true, DIRECTORY_READ_ERROR},
      {"main directory full", nineteen_names(), false, false, DIRECTORY_FULL_ERROR},
      {"main directory cannot be written", {"A.DO"}, false, true, DIRECTORY_WRITE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::RecordingServer fresh;
    fresh.files.put("DIRY0.DSK", directory_image(c.names));
    const auto before = fresh.files.files;
    if (c.fail_open) fresh.files.refuse_open = "DIRY0.DSK";  // it does not open, not even once more
    fresh.files.fail_next_create = c.fail_create;
    fresh.server.store.set_directory_letter(3);
    std::copy_n("OLD.SD", 6, fresh.server.request.directory_name.begin());
    fresh.request_data("TNEW.SD");
    select_subdirectory(fresh.server.handlers());
    EXPECT_EQ(fresh.packets(), std::vector<SentPacket>{packet('E', 0, error_message(c.code))});
    EXPECT_EQ(fresh.server.store.directory_letter(), '0');
    EXPECT_EQ(fresh.server.request.directory_name, BLANK_NAME);
    EXPECT_EQ(fresh.files.files, before);
  }
}

// --- the store's lock -------------------------------------------------------

// The requests that read a directory and then change the store, as the
// dispatcher runs them, over a store of OLD.DO and the sub-directory WORK.SD
// (slot 1, holding IN.DO).
struct ChangingRequest {
  const char* what;
  std::function<void(fakes::RecordingServer&)> run;
  std::vector<std::string_view> main_after;  // once OTHER.DO came into slot 2 meanwhile
};

std::vector<ChangingRequest> changing_requests() {
  return {
      {"save of a new name",
       [](fakes::RecordingServer& rig) {
         rig.server.request.file_name = BLANK_NAME;
         std::copy_n("NEW.DO", 6, rig.server.request.file_name.begin());
         rig.server.buffer.count = 0;
         (void)save_received_file(rig.server.handlers());
       },
       {"OLD.DO", "WORK.SD", "OTHER.DO", "NEW.DO"}},
      {"kill",
       [](fakes::RecordingServer& rig) {
         rig.request_data("EOLD.DO");
         kill_file(rig.server.handlers());
       },
       {" LD.DO", "WORK.SD", "OTHER.DO"}},
      {"kill of a sub-directory",
       [](fakes::RecordingServer& rig) {
         rig.request_data("EWORK.SD");
         kill_file(rig.server.handlers());
       },
       {"OLD.DO", " ORK.SD", "OTHER.DO"}},
      {"select of a new name",
       [](fakes::RecordingServer& rig) {
         rig.request_data("TNEW.SD");
         select_subdirectory(rig.server.handlers());
       },
       {"OLD.DO", "WORK.SD", "OTHER.DO", "NEW.SD"}},
  };
}

void put_small_store(fakes::FakeFiles& files) {
  files.put("DIRY0.DSK", directory_image({"OLD.DO", "WORK.SD"}));
  files.put("FILE0A.DSK", data_image("old"));
  files.put("DIRYB.DSK", directory_image({"IN.DO"}));
  files.put("FILEBA.DSK", data_image("in"));
}

// True for a call of FakeFiles that changes a file.
bool writes_a_file(const std::string& call) {
  return call.starts_with("create ") || call.starts_with("write ") || call.starts_with("remove ");
}

// --- a selected sub-directory that another program changes ------------------

// The server selects WORK.SD (slot 1 of the main directory, holding IN.DO);
// then another program (another server, another connection, crate-store)
// removes it, and may make another sub-directory in its slot, before this
// server's next request, or while that request waits for the lock. Every
// change fails and writes nothing, the main directory is selected again,
// and the cause says why; reads of files that are still there go on.
TEST(HandlersSelectionTest, AChangeInASelectedSubDirectoryThatIsGoneFailsAndLeavesIt) {
  struct Removal {
    const char* what;
    std::function<void(fakes::FakeFiles&)> run;
    std::string cause;
  };
  const auto remove_work = [](fakes::FakeFiles& files) {
    files.put("DIRY0.DSK", directory_image({"OLD.DO", " ORK.SD"}));
    files.files.erase("DIRYB.DSK");
    files.files.erase("FILEBA.DSK");
  };
  const Removal removals[] = {
      {"removed", remove_work, "slot 1 of the main directory is blank"},
      {"removed, and another made in its slot",
       [&](fakes::FakeFiles& files) {
         remove_work(files);
         files.put("DIRY0.DSK", directory_image({"OLD.DO", "NEW.SD"}));
       },
       "slot 1 of the main directory now holds 'NEW.SD'"},
      {"the main directory file removed", [](fakes::FakeFiles& files) { files.files.erase("DIRY0.DSK"); },
       "there is no main directory file DIRY0.DSK"},
  };
  struct Request {
    const char* what;
    std::function<void(fakes::RecordingServer&)> run;
    ErrorCode code;
  };
  const Request requests[] = {
      {"save of a new name",
       [](fakes::RecordingServer& rig) {
         rig.server.request.file_name = padded_name("X.DO");
         rig.server.buffer.count = 0;
         (void)save_received_file(rig.server.handlers());
       },
       DIRECTORY_READ_ERROR},
      {"save of a stored name",
       [](fakes::RecordingServer& rig) {
         rig.server.request.file_name = padded_name("IN.DO");
         rig.server.buffer.count = 0;
         (void)save_received_file(rig.server.handlers());
       },
       DIRECTORY_READ_ERROR},
      {"kill",
       [](fakes::RecordingServer& rig) {
         rig.request_data("EIN.DO");
         kill_file(rig.server.handlers());
       },
       DIRECTORY_READ_ERROR},
      // Its directory file is gone: the listing would make it anew.
      {"listing",
       [](fakes::RecordingServer& rig) {
         rig.server.listing_requested = 1;
         (void)load_request_file(rig.server.handlers());
       },
       OPEN_FILE_ERROR},
  };
  for (const Removal& removal : removals) {
    for (const Request& request : requests) {
      for (const bool while_waiting : {false, true}) {
        SCOPED_TRACE(std::string(removal.what) + ", " + request.what + (while_waiting ? ", while it waits" : ""));
        fakes::RecordingServer rig;
        put_small_store(rig.files);
        rig.request_data("TWORK.SD");
        select_subdirectory(rig.server.handlers());
        ASSERT_EQ(rig.server.store.directory_letter(), 'B');
        if (while_waiting) {
          rig.lock.on_acquire = [&] {
            removal.run(rig.files);
            rig.lock.on_acquire = nullptr;
          };
        } else {
          removal.run(rig.files);
        }
        fakes::FakeFiles removed;
        put_small_store(removed);
        removal.run(removed);
        // A listing reads a directory file that is there as it is, and
        // without the lock.
        const bool listing = request.code == OPEN_FILE_ERROR;
        if (listing && (while_waiting || removed.contains("DIRYB.DSK"))) continue;
        request.run(rig);
        EXPECT_EQ(rig.packets(), std::vector<SentPacket>{packet('E', 0, error_message(request.code))});
        EXPECT_EQ(rig.files.files, removed.files) << "nothing is written";
        EXPECT_EQ(rig.server.store.directory_letter(), '0');
        EXPECT_EQ(rig.server.request.directory_name, BLANK_NAME);
        EXPECT_EQ(rig.server.store.cause(), "the selected sub-directory 'WORK.SD' is gone: " + removal.cause +
                                                " (another program removed it); back to the main directory");
      }
    }
  }
}

// While its entry stays (whatever else changes in the main directory) the
// selected sub-directory is served as before.
TEST(HandlersSelectionTest, ASelectedSubDirectoryWhoseEntryStaysIsChangedAsBefore) {
  fakes::RecordingServer rig;
  put_small_store(rig.files);
  rig.request_data("TWORK.SD");
  select_subdirectory(rig.server.handlers());
  rig.files.put("DIRY0.DSK", directory_image({"", "WORK.SD", "OTHER.DO"}));
  rig.server.request.file_name = padded_name("X.DO");
  rig.server.buffer.count = 0;
  ASSERT_EQ(save_received_file(rig.server.handlers()), 0);
  rig.request_data("EIN.DO");
  kill_file(rig.server.handlers());
  EXPECT_TRUE(rig.packets().empty());
  EXPECT_EQ(rig.files.text("DIRYB.DSK"), directory_image({" N.DO", "X.DO"}));
  EXPECT_EQ(rig.server.store.directory_letter(), 'B');
  EXPECT_EQ(rig.server.store.cause(), "");
}

// A select first looks for the name without the lock (finding it changes
// nothing); what it reads then decides nothing that is written.
TEST(HandlersLockTest, ChangesHoldTheLockFromTheirFirstReadToTheirLastWrite) {
  for (const ChangingRequest& request : changing_requests()) {
    SCOPED_TRACE(request.what);
    fakes::RecordingServer rig;
    put_small_store(rig.files);
    request.run(rig);
    EXPECT_TRUE(rig.packets().empty());
    const std::vector<std::string>& calls = rig.files.calls;
    ASSERT_FALSE(calls.empty());
    const auto locked = std::find(calls.begin(), calls.end(), "lock");
    EXPECT_EQ(std::find_if(calls.begin(), locked, writes_a_file), locked);
    if (std::string_view(request.what) != "select of a new name") {
      EXPECT_EQ(calls.front(), "lock");
    }
    EXPECT_EQ(calls.back(), "unlock");
    EXPECT_EQ(rig.lock.acquisitions, 1);
    EXPECT_FALSE(rig.lock.held());
  }
}

// The server read the main directory earlier (a listing, say); another
// server then saved OTHER.DO into slot 2 and let go of the lock just as this
// one took it. Each change starts from the directory as it is then.
TEST(HandlersLockTest, ChangesReadTheDirectoryAgainUnderTheLock) {
  for (const ChangingRequest& request : changing_requests()) {
    SCOPED_TRACE(request.what);
    fakes::RecordingServer rig;
    put_small_store(rig.files);
    ASSERT_EQ(rig.server.store.read_directory(), 0);
    rig.lock.on_acquire = [&rig] {
      rig.files.put("DIRY0.DSK", directory_image({"OLD.DO", "WORK.SD", "OTHER.DO"}));
      rig.files.put("FILE0C.DSK", data_image("other"));
    };
    request.run(rig);
    EXPECT_TRUE(rig.packets().empty());
    EXPECT_EQ(rig.files.text("DIRY0.DSK"), directory_image(request.main_after));
    EXPECT_EQ(rig.files.text("FILE0C.DSK"), data_image("other"));
  }
}

TEST(HandlersLockTest, ALockThatCannotBeTakenIsADirectoryReadErrorAndTouchesNothing) {
  for (const ChangingRequest& request : changing_requests()) {
    SCOPED_TRACE(request.what);
    fakes::RecordingServer rig;
    put_small_store(rig.files);
    const auto before = rig.files.files;
    rig.lock.fail_next_acquire = true;
    request.run(rig);
    EXPECT_EQ(rig.packets(), std::vector<SentPacket>{packet('E', 0, error_message(DIRECTORY_READ_ERROR))});
    EXPECT_TRUE(std::none_of(rig.files.calls.begin(), rig.files.calls.end(), writes_a_file));
    EXPECT_EQ(rig.files.files, before);
    EXPECT_EQ(rig.server.store.directory_letter(), '0');
  }
}

// Selecting a sub-directory that is there writes nothing, so it takes no
// lock: a store that may not be written (where the lock may be out of
// reach) can still be walked, and a hung holder does not stop it.
TEST(HandlersLockTest, SelectingAStoredNameTakesNoLock) {
  fakes::RecordingServer rig;
  put_small_store(rig.files);
  rig.lock.fail_next_acquire = true;
  rig.request_data("TWORK.SD");
  select_subdirectory(rig.server.handlers());
  EXPECT_TRUE(rig.packets().empty());
  EXPECT_EQ(rig.lock.acquisitions, 0);
  EXPECT_EQ(rig.server.store.directory_letter(), 'B');
}

// --- a damaged directory file ----------------------------------------------

// Damaged forms of the small store's main directory file: the programs
// never write one, so each was cut or changed outside them.
std::vector<std::pair<const char*, std::string>> damaged_main_directories() {
  const std::string whole = directory_image({"OLD.DO", "WORK.SD"});
  return {
      {"cut to nothing", ""},
      {"cut after its first entry", whole.substr(0, 2 + ENTRY_SIZE)},
      {"length word 100", length_word(100) + whole.substr(2)},
  };
}

// No change writes over a damaged directory file or takes a slot whose entry
// it may have lost: each is a directory read error and writes nothing. The
// same holds for a damaged sub-directory file (WORK.SD's DIRYB.DSK).
TEST(HandlersDamageTest, NoChangeIsMadeInADamagedDirectory) {
  const auto save = [](std::string_view name) {
    return [name](fakes::RecordingServer& rig) {
      rig.server.request.file_name = BLANK_NAME;
      std::copy(name.begin(), name.end(), rig.server.request.file_name.begin());
      rig.server.buffer.count = 0;
      (void)save_received_file(rig.server.handlers());
    };
  };
  const auto in_work = [](std::function<void(fakes::RecordingServer&)> run) {
    return [run](fakes::RecordingServer& rig) {
      rig.server.store.set_directory_letter(1);
      std::copy_n("WORK.SD", 7, rig.server.request.directory_name.begin());
      run(rig);
    };
  };
  std::vector<ChangingRequest> in_main = changing_requests();
  in_main.push_back({"save of a stored name", save("OLD.DO"), {}});
  const std::vector<ChangingRequest> in_subdirectory = {
      in_main[2],  // the kill of WORK.SD itself
      {"save of a new name into WORK.SD", in_work(save("NEW.DO")), {}},
      {"kill in WORK.SD",
       in_work([](fakes::RecordingServer& rig) {
         rig.request_data("EIN.DO");
         kill_file(rig.server.handlers());
       }),
       {}},
  };
  struct Damage {
    std::string what;
    std::string file_name;
    std::string bytes;
    const std::vector<ChangingRequest>& requests;
  };
  std::vector<Damage> damages;
  for (const auto& [what, bytes] : damaged_main_directories()) damages.push_back({what, "DIRY0.DSK", bytes, in_main});
  damages.push_back({"sub-directory cut to nothing", "DIRYB.DSK", "", in_subdirectory});
  for (const Damage& damage : damages) {
    for (const ChangingRequest& request : damage.requests) {
      SCOPED_TRACE(damage.what + ", " + request.what);
      fakes::RecordingServer rig;
      put_small_store(rig.files);
      rig.files.put(damage.file_name, damage.bytes);
      const auto before = rig.files.files;
      request.run(rig);
      EXPECT_EQ(rig.packets(), std::vector<SentPacket>{packet('E', 0, error_message(DIRECTORY_READ_ERROR))});
      EXPECT_EQ(rig.files.files, before);
      EXPECT_FALSE(rig.lock.held());
    }
  }
}

// Listing, loading, sizes and selecting a stored sub-directory read a
// damaged directory as it is.
TEST(HandlersDamageTest, ADamagedDirectoryIsReadAsItIs) {
  const std::string length_100 = damaged_main_directories().back().second;
  fakes::RecordingServer rig;
  put_small_store(rig.files);
  rig.files.put("DIRY0.DSK", length_100);
  const auto before = rig.files.files;

  rig.server.listing_requested = 1;
  ASSERT_EQ(load_request_file(rig.server.handlers()), 0);
  EXPECT_EQ(std::string(rig.server.buffer.data.begin(), rig.server.buffer.data.begin() + rig.server.buffer.count),
            directory_entry("OLD.DO") + directory_entry("WORK.SD"));
  rig.server.listing_requested = 0;
  rig.server.request.file_name = BLANK_NAME;
  std::copy_n("OLD.DO", 6, rig.server.request.file_name.begin());
  ASSERT_EQ(load_request_file(rig.server.handlers()), 0);
  EXPECT_EQ(rig.server.buffer.count, 3);
  rig.request_data("ROLD.DO");
  send_file_size(rig.server.handlers(), 0);
  rig.request_data("TWORK.SD");
  select_subdirectory(rig.server.handlers());
  EXPECT_EQ(rig.server.store.directory_letter(), 'B');
  EXPECT_EQ(rig.packets().size(), 1u);  // the size's answer, no error
  EXPECT_EQ(rig.files.files, before);
}

}  // namespace
}  // namespace crate
