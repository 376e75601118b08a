// The server's store requests on a real disk that is full or read-only: a
// small tmpfs of the test's own (skipped where it cannot be mounted), and a
// store directory that an unprivileged user may not write.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/edition.h"
#include "core/handlers.h"
#include "core/server.h"
#include "fakes/recording_server.h"
#include "fakes/scripted_port.h"
#include "fakes/small_tmpfs.h"
#include "fakes/store_images.h"
#include "fakes/temp_cwd.h"
#include "fakes/unprivileged.h"
#include "platform/files_posix.h"
#include "platform/store_lock_posix.h"

namespace crate {
namespace {

namespace fs = std::filesystem;
using fakes::data_image;
using fakes::directory_image;

// A server over the real files of the current directory.
struct RealServer {
  PosixFiles files;
  PosixStoreLock lock;
  fakes::ScriptedPort port;
  fakes::RecordingScreen screen;
  Server server{V3_EDITION, files, lock, port, screen};

  void request_data(std::string_view data) {
    server.packet_data.fill(0);
    std::copy(data.begin(), data.end(), server.packet_data.begin());
  }
  // The text of the error packets sent since the last call ("" for none).
  std::string errors() {
    std::string text;
    const std::vector<std::uint8_t> sent = port.sent();
    for (const fakes::SentPacket& p : fakes::decode_packets(sent)) {
      if (p.type == 'E') text += (text.empty() ? "" : "; ") + p.data;
    }
    port.writes.clear();
    return text;
  }
  std::string save(std::string_view name, std::string_view bytes) {
    server.request.file_name = padded_name(name);
    std::copy(bytes.begin(), bytes.end(), server.buffer.data.begin());
    server.buffer.count = static_cast<std::uint16_t>(bytes.size());
    (void)save_received_file(server.handlers());
    files.release_replaced();
    return errors();
  }
  std::string kill(std::string_view name) {
    request_data("E" + std::string(name));
    kill_file(server.handlers());
    files.release_replaced();
    return errors();
  }
  std::string select(std::string_view name) {
    request_data("T" + std::string(name));
    select_subdirectory(server.handlers());
    return errors();
  }
  std::string load(std::string_view name) {
    server.request.file_name = padded_name(name);
    server.request.file_name[NAME_SIZE] = '\0';
    server.listing_requested = 0;
    (void)load_request_file(server.handlers());
    return errors();
  }
  std::string list() {
    server.request.file_name = LISTING_NAME;
    server.listing_requested = 1;
    (void)load_request_file(server.handlers());
    server.listing_requested = 0;
    return errors();
  }
  std::string size(std::string_view name) {
    request_data("S" + std::string(name));
    send_file_size(server.handlers(), 0);
    return errors();
  }
  std::string buffer_text() const {
    return std::string(server.buffer.data.begin(), server.buffer.data.begin() + server.buffer.count);
  }
};

// Every store file, and nothing else, in the current directory.
std::vector<std::string> names_here() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// NOTES.DO in slot 0 and KEEP.DO in slot 1 of the main directory, and the
// sub-directory WORK.SD in slot 2 holding IN.DO.
void put_store() {
  fakes::TempCwd::write_file("DIRY0.DSK", directory_image({"NOTES.DO", "KEEP.DO", "WORK.SD"}));
  fakes::TempCwd::write_file("FILE0A.DSK", data_image("notes"));
  fakes::TempCwd::write_file("FILE0B.DSK", data_image("keep"));
  fakes::TempCwd::write_file("DIRYC.DSK", directory_image({"IN.DO"}));
  fakes::TempCwd::write_file("FILECA.DSK", data_image("in"));
}

// --- a full disk -------------------------------------------------------------

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    put_store();
    ASSERT_GT(fakes::SmallTmpfs::fill("FILLER"), 0u);
    before = names_here();
  }

  fakes::SmallTmpfs disk{64};
  std::vector<std::string> before;
};

// Writing the directory without the entry needs a new block; on a full disk
// the data file makes the room, and the listing keeps every other entry.
TEST_F(FullDiskTest, AKillSucceedsAndMakesRoom) {
  RealServer s;
  ASSERT_EQ(s.save("NEW.DO", "x"), "PC: Directory Write Error") << "the disk is full";
  EXPECT_EQ(s.kill("NOTES.DO"), "");
  EXPECT_FALSE(fs::exists("FILE0A.DSK"));
  EXPECT_EQ(fakes::TempCwd::read_file("DIRY0.DSK"), directory_image({" OTES.DO", "KEEP.DO", "WORK.SD"}));
  EXPECT_EQ(fakes::TempCwd::read_file("FILE0B.DSK"), data_image("keep"));
  EXPECT_EQ(s.load("KEEP.DO"), "");
  EXPECT_EQ(s.buffer_text(), "keep");
}

// A kill of a whole sub-directory deletes its files first, and so finds
// room too.
TEST_F(FullDiskTest, ASubDirectoryKillSucceeds) {
  RealServer s;
  EXPECT_EQ(s.kill("WORK.SD"), "");
  EXPECT_FALSE(fs::exists("FILECA.DSK"));
  EXPECT_FALSE(fs::exists("DIRYC.DSK"));
  EXPECT_EQ(fakes::TempCwd::read_file("DIRY0.DSK"), directory_image({"NOTES.DO", "KEEP.DO", " ORK.SD"}));
}

// A save that fails leaves nothing behind: no data file without its name,
// no temporary file, the old file of a stored name whole.
TEST_F(FullDiskTest, AFailedSaveLeavesNothingBehind) {
  RealServer s;
  EXPECT_EQ(s.save("NEW.DO", "new"), "PC: Directory Write Error");
  EXPECT_EQ(s.save("NOTES.DO", std::string(5000, 'n')), "PC: File Write Error");
  EXPECT_EQ(s.select("NEW.SD"), "PC: Directory Write Error");
  EXPECT_EQ(names_here(), before);
  EXPECT_EQ(fakes::TempCwd::read_file("FILE0A.DSK"), data_image("notes"));
  EXPECT_EQ(fakes::TempCwd::read_file("DIRY0.DSK"), directory_image({"NOTES.DO", "KEEP.DO", "WORK.SD"}));
  // Once kills have made room (a new name takes a block for its data file
  // and one for its directory file beside the old), the save goes through.
  EXPECT_EQ(s.kill("KEEP.DO"), "");
  EXPECT_EQ(s.save("NEW.DO", "new"), "PC: File Write Error");
  EXPECT_EQ(s.kill("NOTES.DO"), "");
  EXPECT_EQ(s.save("NEW.DO", "new"), "");
  EXPECT_EQ(s.load("NEW.DO"), "");
  EXPECT_EQ(s.buffer_text(), "new");
}

// --- a store that may not be written ----------------------------------------

// What each request gives in a store directory that may not be written: the
// reads as ever, each change the error of the step that writes first.
std::string requests_in_a_read_only_store() {
  RealServer s;
  std::string report;
  const auto note = [&report](const std::string& what, const std::string& result) {
    report += what + ": " + (result.empty() ? "ok" : result) + "\n";
  };
  note("list", s.list());
  note("load", s.load("NOTES.DO"));
  note("size", s.size("NOTES.DO"));
  note("select a stored sub-directory", s.select("WORK.SD"));
  note("list it", s.list());
  note("load from it", s.load("IN.DO"));
  note("select the main directory", s.select(" "));
  note("save a stored name", s.save("NOTES.DO", "new"));
  note("save a new name", s.save("NEW.DO", "new"));
  note("kill", s.kill("NOTES.DO"));
  note("kill a sub-directory", s.kill("WORK.SD"));
  note("select a new sub-directory", s.select("NEW.SD"));
  return report;
}

constexpr std::string_view READ_ONLY_REPORT =
    "list: ok\n"
    "load: ok\n"
    "size: ok\n"
    "select a stored sub-directory: ok\n"
    "list it: ok\n"
    "load from it: ok\n"
    "select the main directory: ok\n"
    "save a stored name: PC: Open File Error\n"
    "save a new name: PC: Directory Write Error\n"
    "kill: PC: Directory Write Error\n"
    "kill a sub-directory: PC: Delete File Error\n"
    "select a new sub-directory: PC: Directory Write Error\n";

TEST(ReadOnlyStoreTest, OnAReadOnlyFileSystem) {
  fakes::SmallTmpfs disk(64);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  put_store();
  const std::vector<std::string> before = names_here();
  ASSERT_EQ(disk.make_read_only(), 0);
  EXPECT_EQ(requests_in_a_read_only_store(), READ_ONLY_REPORT);
  EXPECT_EQ(names_here(), before);
}

TEST(ReadOnlyStoreTest, InADirectoryThisUserMayNotWrite) {
  fakes::TempCwd home;
  put_store();
  const std::vector<std::string> before = names_here();
  const std::optional<std::string> report = fakes::run_unprivileged([] {
    ::chmod(".", 0555);
    std::string text = requests_in_a_read_only_store();
    ::chmod(".", 0755);
    return text;
  });
  if (!report) GTEST_SKIP() << "no unprivileged user to run as (root may write every directory)";
  EXPECT_EQ(*report, READ_ONLY_REPORT);
  EXPECT_EQ(names_here(), before);
}

}  // namespace
}  // namespace crate
