// The real crate3-com1 on a pseudo-terminal, driven by m100.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "e2e/harness_posix.h"
#include "e2e/served_store.h"
#include "fakes/store_images.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;

std::string all_byte_values(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 256);
  return bytes;
}

std::string text_of(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) text += "Line " + std::to_string(line) + " of the Model 100 file\r\n";
  text.resize(size);
  return text;
}

class ServerEndToEnd : public ServedStore {
 protected:
  // m100 with arguments; expects it to succeed and gives its standard output.
  std::string ok(const std::vector<std::string>& arguments) {
    const ProgramRun run = m100(store(), arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }

  // Saves bytes under name and loads them back.
  std::string round_trip(const std::string& name, const std::string& bytes) {
    write_file(store() / "in.bin", bytes);
    ok({"save", "in.bin", name});
    ok({"load", name, "out.bin"});
    return read_file(store() / "out.bin");
  }
};

TEST_F(ServerEndToEnd, SavedFilesLoadBackByteIdentical) {
  const std::pair<std::string, std::string> files[] = {
      {"NOTES.DO", text_of(1000)},
      {"BYTES.CO", all_byte_values(2048)},
      {"EMPTY.DO", ""},
      {"LARGE.DO", text_of(29500)},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(round_trip(name, bytes) == bytes, true);
  }
  EXPECT_EQ(ok({"dir"}), "NOTES.DO\nBYTES.CO\nEMPTY.DO\nLARGE.DO\n");
  EXPECT_EQ(ok({"size", "LARGE.DO"}), "29500\n");
  // The data file: the length word, then the bytes.
  EXPECT_EQ(read_file(store() / "FILE0B.DSK"), std::string("\x00\x08", 2) + all_byte_values(2048));
  EXPECT_EQ(read_file(store() / "FILE0C.DSK"), std::string("\0\0", 2));
}

// The banner tells the line; nothing is printed before it, where its
// clearing of the screen would wipe it out at once.
TEST_F(ServerEndToEnd, TheBannerAloneNamesTheLine) {
  const std::string screen = server->screen();
  EXPECT_EQ(screen.find("crate3-com1:"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Line COM1: /dev/pts/"), std::string::npos) << screen;
}

TEST_F(ServerEndToEnd, FreshDirectoryFileHasTheStoreFormat) {
  EXPECT_EQ(ok({"dir"}), "");
  EXPECT_EQ(read_file(store() / "DIRY0.DSK"), fakes::directory_image());
}

TEST_F(ServerEndToEnd, SavingAgainReplacesTheFileInItsSlot) {
  round_trip("NOTES.DO", "first");
  EXPECT_EQ(round_trip("NOTES.DO", "second, longer"), "second, longer");
  EXPECT_EQ(ok({"dir"}), "NOTES.DO\n");
}

TEST_F(ServerEndToEnd, ErrorsReachTheClientAsTheServersText) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"load", "NONE.DO", "x"}, "PC: File Not Found Error"},
      {{"load", "NOTES.TX", "x"}, "PC: Bad File Type"},
      {{"kill", "NONE.DO"}, "PC: File Not Found Error"},
      {{"size", "NONE.DO"}, "PC: File Not Found Error"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(message);
    const ProgramRun run = m100(store(), arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
  EXPECT_TRUE(server->wait_for_screen("PC: File Not Found Error"));
}

TEST_F(ServerEndToEnd, AFileLargerThanTheBufferIsRefused) {
  write_file(store() / "big.txt", text_of(29501));
  // The server's own refusal: m100 told that it holds more.
  const ProgramRun run =
      run_program(program_path("m100"),
                  {"--max", "65535", "--timeout", "100", "--tries", "2", "save", "big.txt", "BIG.DO"}, store());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ok({"dir"}), "");
}

TEST_F(ServerEndToEnd, M100RefusesAFileLargerThanTheServerHoldsBeforeSendingIt) {
  write_file(store() / "big.txt", text_of(29501));
  write_file(store() / "v1.txt", text_of(24577));
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"save", "big.txt", "BIG.DO"}, "big.txt: 29501 bytes, more than the server holds (29500 bytes"},
      {{"--max", "24576", "save", "v1.txt", "V1.DO"}, "v1.txt: 24577 bytes, more than the server holds (24576 bytes"},
      // One file too large: none of the others goes either.
      {{"save", "in.bin", "v1.txt", "big.txt"}, "big.txt: 29501 bytes"},
  };
  write_file(store() / "in.bin", "small");
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const ProgramRun run = m100(store(), arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
  EXPECT_EQ(ok({"dir"}), "");
  // Nothing went over the line, so the server never left its wait.
  EXPECT_EQ(server->screen().find("PC:"), std::string::npos) << server->screen();
}

TEST_F(ServerEndToEnd, SeveralFilesInOneRunEachTheirOwnTransfer) {
  const std::pair<std::string, std::string> files[] = {
      {"one.txt", text_of(300)}, {"two.co", all_byte_values(700)}, {"three", ""}, {"four.ba", "10 PRINT\r\n"}};
  std::vector<std::string> save{"save"};
  for (const auto& [file, bytes] : files) {
    write_file(store() / file, bytes);
    save.push_back(file);
  }
  ok(save);
  EXPECT_EQ(ok({"dir"}), "ONE.DO\nTWO.CO\nTHREE.DO\nFOUR.BA\n");
  fs::create_directory(store() / "back");
  const ProgramRun run =
      run_program(program_path("m100"),
                  {"--line", (store() / "COM1").string(), "load", "ONE.DO", "TWO.CO", "THREE.DO", "FOUR.BA"},
                  store() / "back");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string names[] = {"ONE.DO", "TWO.CO", "THREE.DO", "FOUR.BA"};
  for (std::size_t i = 0; i < std::size(files); ++i) {
    EXPECT_EQ(read_file(store() / "back" / names[i]) == files[i].second, true) << names[i];
  }
  // A failure stops the run there and says how far it came.
  const ProgramRun missing = m100(store(), {"load", "ONE.DO", "NONE.DO", "TWO.CO"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("NONE.DO: PC: File Not Found Error (1 of 3 files done, the rest not moved)"),
            std::string::npos)
      << missing.err;
}

// A file whose default name keeps no rule is told and left out; the others
// of the run are saved.
TEST_F(ServerEndToEnd, ARefusedNameInARunLeavesOnlyThatFileOut) {
  for (const std::string file : {"a.txt", "CMakeLists.txt", "budget.ca"}) write_file(store() / file, file);
  const ProgramRun run = m100(store(), {"save", "a.txt", "CMakeLists.txt", "budget.ca"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("m100: the stored name 'CMAKELIST.DO' (made from 'CMakeLists.txt', as no NAME was given) is "
                         "longer than 9 characters: give it a NAME: m100 save CMakeLists.txt CMAKEL.DO (not moved)\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("m100: 1 of 3 files not moved\n"), std::string::npos) << run.err;
  EXPECT_EQ(ok({"dir"}), "A.DO\nBUDGET.CA\n");
}

// m100 runs in the store directory: a load never writes over a file of the
// store or of its servers there, and no save makes a stored name of one.
TEST_F(ServerEndToEnd, M100KeepsOffTheFilesOfTheStore) {
  write_file(store() / "in.txt", "21 bytes of a file...");
  ok({"save", "in.txt", "X.DO"});
  fs::create_directory(store() / "elsewhere");
  const std::string main_directory = read_file(store() / "DIRY0.DSK");
  const std::string config = read_file(store() / "CTRL.MDM");
  for (const std::string name : {"DIRY0.DSK", "IBMPC.D"}) {
    SCOPED_TRACE(name);
    const ProgramRun save = m100(store(), {"save", "in.txt", name});
    EXPECT_EQ(save.status, 2);
    EXPECT_NE(save.err.find("is that of a file of the store"), std::string::npos) << save.err;
  }
  const std::string owner = read_file(store() / ".COM1.owner");
  // The server's line and its owner record count as files of the store, and
  // so do the temporary files of the store's writes.
  for (const std::string file : {"DIRY0.DSK", "diry0.dsk", "CTRL.MDM", "FILE0A.DSK", "./IBMPC.D", "COM1", "com2",
                                 ".COM1.owner", ".COM2.owner", ".FILE0B.DSK.4321.1.tmp"}) {
    SCOPED_TRACE(file);
    const ProgramRun load = m100(store(), {"load", "X.DO", file});
    EXPECT_EQ(load.status, 1);
    EXPECT_NE(load.err.find(file + " is a file of the store in its directory: give another FILE (m100 load X.DO FILE)"),
              std::string::npos)
        << load.err;
  }
  // A link is followed by the write: one that leads to a file of the store is refused.
  fs::create_symlink("../DIRY0.DSK", store() / "elsewhere" / "back.txt");
  const ProgramRun through_link = m100(store(), {"load", "X.DO", "elsewhere/back.txt"});
  EXPECT_EQ(through_link.status, 1);
  EXPECT_NE(through_link.err.find("elsewhere/back.txt leads to elsewhere/../DIRY0.DSK, a file of the store in its "
                                  "directory: give another FILE"),
            std::string::npos)
      << through_link.err;
  EXPECT_EQ(read_file(store() / "DIRY0.DSK"), main_directory);
  EXPECT_EQ(read_file(store() / "CTRL.MDM"), config);
  EXPECT_EQ(read_file(store() / ".COM1.owner"), owner);
  EXPECT_TRUE(fs::is_symlink(store() / "COM1"));
  for (const char* absent : {"IBMPC.D", "COM2", "com2", ".COM2.owner", ".FILE0B.DSK.4321.1.tmp"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(store() / absent))) << absent;
  }
  EXPECT_EQ(ok({"dir"}), "X.DO\n") << "the server is still reached at its line";
  // Where no store is, the name is only a name.
  ok({"load", "X.DO", "elsewhere/DIRY0.DSK"});
  EXPECT_EQ(read_file(store() / "elsewhere" / "DIRY0.DSK"), "21 bytes of a file...");
}

// m100 load writes a host file as cp does: through a symbolic link (the
// link stays), into a device as it is, and a short write there fails.
TEST_F(ServerEndToEnd, M100LoadWritesThroughALinkAndIntoADevice) {
  write_file(store() / "in.txt", "loaded");
  ok({"save", "in.txt", "X.DO"});
  fs::create_directory(store() / "far");
  fs::create_symlink("far/target.txt", store() / "link.txt");
  ok({"load", "X.DO", "link.txt"});
  EXPECT_TRUE(fs::is_symlink(store() / "link.txt"));
  EXPECT_EQ(read_file(store() / "far" / "target.txt"), "loaded");
  if (::mknod((store() / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "mknod refused here: no copy of /dev/full to load into";
  }
  const ProgramRun full = m100(store(), {"load", "X.DO", "full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("cannot write full: No space left on device"), std::string::npos) << full.err;
  struct stat status {};
  EXPECT_TRUE(::stat((store() / "full").c_str(), &status) == 0 && S_ISCHR(status.st_mode)) << "still the device";
}

TEST_F(ServerEndToEnd, KillRemovesTheEntryAndTheDataFile) {
  round_trip("A.DO", "a");
  round_trip("B.DO", "b");
  ok({"kill", "A.DO"});
  EXPECT_EQ(ok({"dir"}), "B.DO\n");
  EXPECT_FALSE(fs::exists(store() / "FILE0A.DSK"));
  // The killed entry keeps its eight old characters after the blank.
  EXPECT_EQ(read_file(store() / "DIRY0.DSK").substr(2, 11), " .DO     \r\n");
}

// A directory file cut outside the programs may have lost entries whose data
// files are their only copies: nothing is saved over it.
TEST_F(ServerEndToEnd, NothingIsSavedIntoADirectoryFileThatWasCut) {
  round_trip("KEEP.DO", "the only copy");
  fs::resize_file(store() / "DIRY0.DSK", 0);
  write_file(store() / "new.txt", "new");
  const ProgramRun run = m100(store(), {"save", "new.txt", "NEW.DO"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("PC: Directory Read Error"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(store() / "FILE0A.DSK"), std::string("\x0d\0", 2) + "the only copy");
  EXPECT_EQ(fs::file_size(store() / "DIRY0.DSK"), 0u);
  EXPECT_EQ(ok({"dir"}), "");  // listing goes on with what the file holds
}

TEST_F(ServerEndToEnd, SubDirectoriesHoldTheirOwnFiles) {
  round_trip("MAIN.DO", "in the main directory");
  ok({"cd", "WORK.SD"});
  EXPECT_EQ(ok({"dir"}), "");
  EXPECT_EQ(round_trip("INSIDE.DO", "in the sub-directory"), "in the sub-directory");
  EXPECT_EQ(ok({"dir"}), "INSIDE.DO\n");
  // WORK.SD took slot 1 of the main directory: letter B.
  EXPECT_TRUE(fs::exists(store() / "DIRYB.DSK"));
  EXPECT_EQ(read_file(store() / "FILEBA.DSK"), std::string("\x14\0", 2) + "in the sub-directory");
  ok({"cd"});
  EXPECT_EQ(ok({"dir"}), "MAIN.DO\nWORK.SD\n");
  ok({"kill", "WORK.SD"});
  EXPECT_EQ(ok({"dir"}), "MAIN.DO\n");
  EXPECT_FALSE(fs::exists(store() / "DIRYB.DSK"));
  EXPECT_FALSE(fs::exists(store() / "FILEBA.DSK"));
}

TEST(ServerStart, MissingLineConfigurationEndsTheProgram) {
  TemporaryDirectory directory;
  ServerProcess server("crate3-com1", directory.path());
  EXPECT_NE(server.wait_exit(), 0);
  EXPECT_NE(server.screen().find("Can't find CTRL.MDM file"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(directory.path() / "COM1")));
}

}  // namespace
}  // namespace crate::e2e

namespace crate::e2e {
namespace {

// The user's COM1 device (a pseudo-terminal that the test holds, left in the
// cooked mode a new terminal has) is not opened, let alone set up.
TEST(ServerStart, MissingLineConfigurationLeavesThePortUntouched) {
  TemporaryDirectory directory;
  const int device = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(device, 0);
  ASSERT_EQ(::grantpt(device), 0);
  ASSERT_EQ(::unlockpt(device), 0);
  fs::create_symlink(::ptsname(device), directory.path() / "COM1");
  ServerProcess server("crate3-com1", directory.path());
  EXPECT_EQ(server.wait_exit(), 1);
  EXPECT_NE(server.screen().find("Can't find CTRL.MDM file"), std::string::npos) << server.screen();
  termios mode{};
  ASSERT_EQ(::tcgetattr(device, &mode), 0);
  EXPECT_NE(mode.c_lflag & ICANON, 0u) << "the line was set up";
  ::close(device);
}

TEST(ServerStart, TheSecondPortServerAnswersOnCom2) {
  TemporaryDirectory directory;
  put_line_config(directory.path());
  ServerProcess server("crate3-com2", directory.path());
  ASSERT_TRUE(server.wait_for_link("COM2")) << server.screen();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(directory.path() / "COM1")));
  const ProgramRun run = m100(directory.path(), {"--line", "COM2", "dir"});
  EXPECT_EQ(run.status, 0) << run.err;
}

// Each new server's console and line are fresh pseudo-terminals, and the
// kernel hands out the killed server's terminal number again.
TEST(ServerStart, AServerKilledOutrightStartsAgainEveryTime) {
  TemporaryDirectory directory;
  put_line_config(directory.path());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ServerProcess server("crate3-com1", directory.path());
    ASSERT_TRUE(server.wait_for_link()) << server.screen();
    const ProgramRun run = m100(directory.path(), {"dir"});
    ASSERT_EQ(run.status, 0) << run.err;
    server.kill_now();
  }
}

TEST(ServerStart, TheUsersLinkToAnAbsentDeviceIsKept) {
  TemporaryDirectory directory;
  put_line_config(directory.path());
  const fs::path link = directory.path() / "COM1";
  fs::create_symlink("/dev/ttyUSB-crate-absent", link);
  ServerProcess server("crate3-com1", directory.path());
  EXPECT_EQ(server.wait_exit(), 1);
  EXPECT_NE(server.screen().find("Can't open COM1: No such file or directory (/dev/ttyUSB-crate-absent)"),
            std::string::npos)
      << server.screen();
  EXPECT_EQ(fs::read_symlink(link), "/dev/ttyUSB-crate-absent");
}

// What a server killed outright leaves when its owner record was removed by
// hand: a link into a pseudo-terminal that no longer exists. It is not the
// server's to remove, but the message says what to do.
TEST(ServerStart, ALinkIntoAPseudoTerminalThatIsGoneSaysWhatToDo) {
  TemporaryDirectory directory;
  put_line_config(directory.path());
  const fs::path link = directory.path() / "COM1";
  const std::string gone = "/dev/pts/99999";
  ASSERT_FALSE(fs::exists(gone));
  fs::create_symlink(gone, link);
  {
    ServerProcess server("crate3-com1", directory.path());
    EXPECT_EQ(server.wait_exit(), 1);
    EXPECT_NE(server.screen().find("Can't open COM1: No such file or directory (/dev/pts/99999): that "
                                   "pseudo-terminal is gone; remove COM1 if no server runs in this directory"),
              std::string::npos)
        << server.screen();
    EXPECT_EQ(fs::read_symlink(link), gone);
  }
  fs::remove(link);  // as the message says
  ServerProcess server("crate3-com1", directory.path());
  EXPECT_TRUE(server.wait_for_link()) << server.screen();
}

TEST(ServerStart, M100WithNoServerAsksWhetherOneRuns) {
  TemporaryDirectory directory;
  const ProgramRun run = m100(directory.path(), {"dir"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Can't open COM1: No such file or directory: is a server running in this directory?"),
            std::string::npos)
      << run.err;
  // A line the user names is only that line.
  const ProgramRun named = m100(directory.path(), {"--line", "COM1", "dir"});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err.find("server running"), std::string::npos) << named.err;
}

TEST(ServerStart, ASecondServerOnTheSameLineIsRefused) {
  TemporaryDirectory directory;
  put_line_config(directory.path());
  ServerProcess first("crate3-com1", directory.path());
  ASSERT_TRUE(first.wait_for_link());
  ServerProcess second("crate3-com1", directory.path());
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(second.screen().find("in use"), std::string::npos) << second.screen();
  EXPECT_EQ(m100(directory.path(), {"dir"}).status, 0);
}

}  // namespace
}  // namespace crate::e2e
