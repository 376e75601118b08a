// crate-store's commands on a real store in a temporary directory: what
// they store and give back, their messages and exit statuses, the store
// lock around every operation, and check and repair on damaged stores.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "fakes/fake_store_lock.h"
#include "fakes/store_images.h"
#include "fakes/temp_cwd.h"
#include "options.h"

namespace crate::store_tool {
namespace {

namespace fs = std::filesystem;
using fakes::TempCwd;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

const std::string SAMPLE_LINE_CONFIG = "9 direct cable\r\n*\r\n";

// A store directory made the current directory (an empty main directory
// file in it), with a share directory holding the sample files, and the
// commands run in it.
class StoreRig {
 public:
  StoreRig() {
    TempCwd::write_file("DIRY0.DSK", fakes::directory_image());
    fs::create_directory("share");
    TempCwd::write_file("share/CTRL.MDM", SAMPLE_LINE_CONFIG);
    TempCwd::write_file("share/IBMPC.D", std::string(512, '\0'));
  }

  // Runs one command line (words split at blanks) in the store directory.
  Result run(const std::vector<std::string>& arguments) {
    Options options;
    std::string problem;
    EXPECT_EQ(parse_options(arguments, options, problem), 0) << problem;
    std::ostringstream out;
    std::ostringstream err;
    Environment environment{locking, {cwd.path() / "share"}, unwritable, "."};
    Result result;
    result.status = run_command(options, environment, out, err);
    result.out = out.str();
    result.err = err.str();
    EXPECT_FALSE(locking.held()) << "the lock is given back";
    return result;
  }
  Result put(const std::string& name, const std::string& bytes) {
    TempCwd::write_file("host.in", bytes);
    return run({"put", "host.in", name});
  }
  std::string get(const std::string& name) {
    const Result got = run({"get", name, "host.out"});
    EXPECT_EQ(got.status, 0) << got.err;
    return TempCwd::read_file("host.out");
  }
  static std::string file(const std::string& name) { return TempCwd::read_file(name); }
  static std::vector<std::string> store_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".DSK")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempCwd cwd;
  fakes::FakeStoreLock locking;
  std::string unwritable;  // the store directory as this user cannot write it
};

class StoreToolTest : public ::testing::Test, public StoreRig {};

std::string every_byte() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

TEST_F(StoreToolTest, PutStoresTheBytesAsTheServerDoesAndGetGivesThemBack) {
  ASSERT_EQ(put("notes.do", "Hi\r\n").status, 0);
  EXPECT_EQ(file("DIRY0.DSK").substr(0, 2 + 11), std::string("\xd1\0NOTES.DO \r\n", 13));  // 209, slot 0
  EXPECT_EQ(file("FILE0A.DSK"), std::string("\x04\0Hi\r\n", 6));  // length word 4, the bytes unchanged
  ASSERT_EQ(put("PROG.BA", every_byte()).status, 0);
  EXPECT_EQ(get("prog.ba"), every_byte());
  EXPECT_EQ(get("NOTES.DO"), "Hi\r\n");
  EXPECT_EQ(run({"ls"}).out, "NOTES.DO        4\nPROG.BA       256\n");
}

TEST_F(StoreToolTest, PutReplacesAStoredFileInItsSlot) {
  ASSERT_EQ(put("A.DO", "one").status, 0);
  ASSERT_EQ(put("B.DO", "two").status, 0);
  ASSERT_EQ(put("A.DO", "three").status, 0);
  EXPECT_EQ(get("A.DO"), "three");
  EXPECT_EQ(store_files(), (std::vector<std::string>{"DIRY0.DSK", "FILE0A.DSK", "FILE0B.DSK"}));
}

TEST_F(StoreToolTest, SubDirectoriesAreMadeUsedAndRemoved) {
  ASSERT_EQ(run({"mkdir", "work.sd"}).status, 0);
  EXPECT_EQ(store_files(), (std::vector<std::string>{"DIRY0.DSK", "DIRYA.DSK"}));
  ASSERT_EQ(put("WORK.SD/MEMO.DO", "memo").status, 0);
  EXPECT_EQ(get("work.sd/memo.do"), "memo");
  EXPECT_EQ(run({"ls"}).out, "WORK.SD       dir\n");
  EXPECT_EQ(run({"ls", "WORK.SD"}).out, "MEMO.DO         4\n");
  EXPECT_EQ(run({"rmdir", "WORK.SD"}).status, 1) << "not empty";
  ASSERT_EQ(run({"rm", "WORK.SD/MEMO.DO"}).status, 0);
  ASSERT_EQ(run({"rmdir", "WORK.SD"}).status, 0);
  EXPECT_EQ(store_files(), (std::vector<std::string>{"DIRY0.DSK"}));
  EXPECT_EQ(run({"ls"}).out, "");
}

TEST_F(StoreToolTest, RmTakesTheEntryAndTheDataFile) {
  ASSERT_EQ(put("A.DO", "a").status, 0);
  ASSERT_EQ(put("B.DO", "b").status, 0);
  ASSERT_EQ(run({"rm", "a.do"}).status, 0);
  EXPECT_EQ(store_files(), (std::vector<std::string>{"DIRY0.DSK", "FILE0B.DSK"}));
  EXPECT_EQ(run({"ls"}).out, "B.DO            1\n");
  EXPECT_EQ(file("DIRY0.DSK").substr(2, 9), " .DO     ") << "a kill blanks the first character only";
}

struct FailureCase {
  std::string what;
  std::vector<std::string> command;
  std::string message;  // part of the message on standard error
};

TEST_F(StoreToolTest, FailuresExitOneWithTheServersMessageOrTheTools) {
  ASSERT_EQ(put("A.DO", "a").status, 0);
  ASSERT_EQ(put("A.CA", std::string(157, '\0') + "\xff").status, 0);
  ASSERT_EQ(run({"mkdir", "WORK.SD"}).status, 0);
  TempCwd::write_file("CTRL.MDM", "1\r\n");
  TempCwd::write_file("big.txt", std::string(29501, 'x'));
  TempCwd::write_file("mid.txt", std::string(24577, 'x'));
  TempCwd::write_file("host.in", "x");
  const FailureCase cases[] = {
      {"get of a name not stored", {"get", "NONE.DO", "x"}, "NONE.DO: PC: File Not Found Error"},
      {"rm of a name not stored", {"rm", "NONE.DO"}, "NONE.DO: PC: File Not Found Error"},
      {"rm of a sub-directory", {"rm", "WORK.SD"}, "rmdir"},
      {"rmdir of a name not stored", {"rmdir", "NONE.SD"}, "NONE.SD: PC: File Not Found Error"},
      {"mkdir of a name there", {"mkdir", "WORK.SD"}, "is there already"},
      {"into a sub-directory not there", {"put", "host.in", "NONE.SD/X.DO"}, "no sub-directory NONE.SD"},
      {"more than the server's buffer",
       {"put", "big.txt", "BIG.DO"},
       "29501 bytes, more than a server can take (29500)"},
      {"more than crate1's buffer",
       {"--max", "24576", "put", "mid.txt", "MID.DO"},
       "24577 bytes, more than a server can take (24576)"},
      {"a host file not there", {"put", "none.txt", "X.DO"}, "none.txt"},
      {"a host file that cannot be written", {"get", "A.DO", "no/such/dir/x"}, "no/such/dir/x"},
      {"over the store's directory file", {"get", "A.DO", "diry0.dsk"}, "diry0.dsk is a file of the store"},
      {"over a data file", {"get", "A.DO", "./FILE0A.DSK"}, "./FILE0A.DSK is a file of the store"},
      {"over the line configuration", {"export", "A.CA", "CTRL.MDM"}, "CTRL.MDM is a file of the store"},
      {"over a server's line", {"get", "A.DO", "COM1"}, "COM1 is a file of the store in its directory: give another"},
      {"over the other server's line", {"get", "A.DO", "com2"}, "com2 is a file of the store"},
      {"over a line's owner record", {"get", "A.DO", ".COM1.owner"}, ".COM1.owner is a file of the store"},
      {"over the other owner record", {"export", "A.CA", ".COM2.owner"}, ".COM2.owner is a file of the store"},
      {"over a write's temporary file", {"get", "A.DO", ".FILE0B.DSK.4321.1.tmp"}, ".tmp is a file of the store"},
      {"through a link to a file of the store",
       {"get", "A.DO", "back.txt"},
       "back.txt leads to diry0.dsk, a file of the store in its directory: give another FILE"},
  };
  fs::create_symlink("diry0.dsk", "back.txt");
  const std::vector<std::string> before = store_files();
  const auto contents = [] {
    return std::vector<std::string>{file("DIRY0.DSK"), file("FILE0A.DSK"), file("CTRL.MDM")};
  };
  const std::vector<std::string> contents_before = contents();
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Result result = run(c.command);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.err.rfind("crate-store: ", 0), 0u) << result.err;
    EXPECT_EQ(store_files(), before);
    EXPECT_EQ(contents(), contents_before);
  }
  for (const char* absent : {"COM1", "com2", ".COM1.owner", ".COM2.owner", ".FILE0B.DSK.4321.1.tmp"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(absent))) << absent;
  }
  EXPECT_TRUE(fs::is_symlink("back.txt"));
}

// A copy out writes a host file as cp does: through a symbolic link (the
// link stays), into a device as it is, and a short write there fails.
TEST_F(StoreToolTest, GetWritesThroughALinkAndIntoADevice) {
  ASSERT_EQ(put("A.DO", "stored").status, 0);
  fs::create_directory("far");
  fs::create_symlink("far/target.txt", "link.txt");
  EXPECT_EQ(run({"get", "A.DO", "link.txt"}).status, 0);
  EXPECT_TRUE(fs::is_symlink("link.txt"));
  EXPECT_EQ(file("far/target.txt"), "stored");
  if (::mknod("full", S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "mknod refused here: no copy of /dev/full to write into";
  }
  const Result full = run({"get", "A.DO", "full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "crate-store: cannot write full: No space left on device\n");
  EXPECT_EQ(fs::status("full").type(), fs::file_type::character);
}

TEST_F(StoreToolTest, AFullDirectoryRefusesANewName) {
  for (int i = 0; i < 19; ++i) ASSERT_EQ(put("F" + std::to_string(i) + ".DO", "x").status, 0);
  const Result result = put("MORE.DO", "x");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("MORE.DO: PC: Directory Full Error"), std::string::npos) << result.err;
  EXPECT_EQ(put("F3.DO", "y").status, 0) << "a stored name still takes its slot";
}

// A main directory file that was lost leaves its data files behind: a put
// passes over their slots, so nothing lying there is written over, and
// check and repair find them; when every blank slot is held, put and mkdir
// fail as in a full directory and say why.
TEST_F(StoreToolTest, APutNeverWritesOverADataFileThatNoEntryLists) {
  ASSERT_EQ(put("KEEP.DO", "precious data").status, 0);
  fs::remove("DIRY0.DSK");
  ASSERT_EQ(put("OTHER.DO", "other").status, 0);
  EXPECT_EQ(file("FILE0A.DSK"), fakes::data_image("precious data"));
  EXPECT_EQ(file("FILE0B.DSK"), fakes::data_image("other"));
  const Result check = run({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("FILE0A.DSK: no entry of the main directory lists it"), std::string::npos) << check.out;
  ASSERT_EQ(run({"repair"}).status, 0);
  EXPECT_EQ(get("LOST01.DO"), "precious data");
  EXPECT_EQ(get("OTHER.DO"), "other");

  std::vector<std::string_view> names;
  for (int slot = 0; slot < 18; ++slot) names.push_back("F.DO");  // the rest of the slots in use
  TempCwd::write_file("DIRY0.DSK", fakes::directory_image(names));
  TempCwd::write_file("FILE0S.DSK", fakes::data_image("lost"));
  const std::string held =
      "PC: Directory Full Error: 1 blank entry of DIRY0.DSK not taken: files that no entry lists hold its slot "
      "(such as FILE0S.DSK); crate-store check names them, crate-store repair lists them\n";
  const Result full = put("NEW.DO", "x");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "crate-store: NEW.DO: " + held);
  const Result made = run({"mkdir", "NEW.SD"});
  EXPECT_EQ(made.status, 1);
  EXPECT_EQ(made.err, "crate-store: NEW.SD: " + held);
  EXPECT_EQ(file("FILE0S.DSK"), fakes::data_image("lost"));
}

// A new sub-directory is never made where the files of one whose entry was
// lost lie: they stay the lost one's, for repair to list.
TEST_F(StoreToolTest, MkdirPassesOverASlotWhereASubDirectorysFilesLie) {
  ASSERT_EQ(run({"mkdir", "OLD.SD"}).status, 0);
  ASSERT_EQ(put("OLD.SD/IN.DO", "inside").status, 0);
  TempCwd::write_file("DIRY0.DSK", fakes::directory_image());  // its entry lost
  ASSERT_EQ(run({"mkdir", "NEW.SD"}).status, 0);
  EXPECT_EQ(run({"ls", "NEW.SD"}).out, "");
  EXPECT_EQ(file("DIRYA.DSK"), fakes::directory_image({"IN.DO"}));
  EXPECT_EQ(file("DIRYB.DSK"), fakes::directory_image());
  ASSERT_EQ(run({"repair"}).status, 0);
  EXPECT_EQ(get("LOST01.SD/IN.DO"), "inside");
}

// Every change and the check hold the lock once; a listing or a copy out
// reads without it, as a server's load does.
TEST_F(StoreToolTest, ChangesHoldTheStoreLockOnceAndGiveItBack) {
  struct Case {
    std::vector<std::string> command;
    int locks;
  };
  const Case cases[] = {
      {{"init"}, 1},          {{"put", "host.in", "A.DO"}, 1}, {{"ls"}, 0},         {{"get", "A.DO", "host.out"}, 0},
      {{"mkdir", "W.SD"}, 1}, {{"rmdir", "W.SD"}, 1},          {{"rm", "A.DO"}, 1}, {{"check"}, 1},
      {{"repair"}, 1},
  };
  TempCwd::write_file("host.in", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.front());
    const int before = locking.acquisitions;
    EXPECT_EQ(run(c.command).status, 0);
    EXPECT_EQ(locking.acquisitions, before + c.locks);
    EXPECT_EQ(locking.releases, locking.acquisitions);
  }
}

// A lock that cannot be had is named as the cause, and nothing is touched;
// reading goes on without it.
TEST_F(StoreToolTest, WithoutTheLockNothingIsChanged) {
  ASSERT_EQ(put("A.DO", "a").status, 0);
  const std::vector<std::string> before = store_files();
  locking.refuse_every_acquire = true;
  TempCwd::write_file("host.in", "x");
  const std::vector<std::vector<std::string>> changes = {
      {"put", "host.in", "B.DO"}, {"rm", "A.DO"}, {"mkdir", "W.SD"}, {"init"}, {"repair"}};
  for (const auto& command : changes) {
    SCOPED_TRACE(command.front());
    const Result result = run(command);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "crate-store: cannot change the store: the store is locked by another program\n");
  }
  EXPECT_EQ(store_files(), before);
  EXPECT_EQ(get("A.DO"), "a");
  EXPECT_EQ(run({"ls"}).out, "A.DO            1\n");
  const Result checked = run({"check"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.err, "crate-store: cannot check the store: the store is locked by another program\n");
}

TEST_F(StoreToolTest, ExportWritesTheVisiCalcText) {
  using namespace std::string_literals;
  std::string sheet(157, '\0');            // the header, not read
  sheet += "\x01\x01\x09TITLEx"s;          // A1, a label of 9 - 4 characters, one byte skipped
  sheet += "\x02\x01\x80\x00x12.5\x0dx"s;  // A2, a constant: flags 0, a byte skipped, digits, end, a byte skipped
  sheet += '\xff';                         // the end of the cells
  ASSERT_EQ(put("BUDGET.CA", sheet).status, 0);
  ASSERT_EQ(run({"export", "BUDGET.CA", "budget.vc"}).status, 0);
  std::string closing = "/W1\r\n/GOC\r\n/GRA\r\n/GC9\r\n/X>A1:>A1:\r\n";
  closing.resize(80, '\0');
  EXPECT_EQ(file("budget.vc"), ">A1:\"TITLE\r\n>A2:12.5\r\n" + closing);
}

// A stored file too short to be a spreadsheet (as a put of any file as .CA
// makes one) is converted as the File Transfer Utility converts it, to the
// closing block alone, but the warning says what is wrong.
TEST_F(StoreToolTest, ExportOfAFileThatIsNoSpreadsheetSaysSo) {
  ASSERT_EQ(put("NOTE.CA", "hi").status, 0);
  const Result exported = run({"export", "NOTE.CA", "note.vc"});
  EXPECT_EQ(exported.status, 0);
  EXPECT_EQ(exported.err,
            "crate-store: warning: NOTE.CA: 2 byte(s), no spreadsheet (its header alone is 157 bytes, then its "
            "cells): the VisiCalc text holds no cell, as the File Transfer Utility makes it\n");
  std::string closing = "/W1\r\n/GOC\r\n/GRA\r\n/GC9\r\n/X>A1:>A1:\r\n";
  closing.resize(80, '\0');
  EXPECT_EQ(file("note.vc"), closing);
  // An empty sheet as the Model 100 makes it is one: no warning.
  ASSERT_EQ(put("EMPTY.CA", std::string(157, '\0') + "\xff").status, 0);
  const Result empty = run({"export", "EMPTY.CA", "empty.vc"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.err, "");
  EXPECT_EQ(file("empty.vc"), closing);
}

TEST_F(StoreToolTest, InitMakesAStoreAndKeepsWhatIsThere) {
  const Result first = run({"init"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(file("CTRL.MDM"), SAMPLE_LINE_CONFIG);
  EXPECT_EQ(file("IBMPC.D"), std::string(512, '\0'));
  EXPECT_EQ(file("DIRY0.DSK").size(), 211u);
  TempCwd::write_file("CTRL.MDM", "2\r\nATZ\r\n*\r\n");
  ASSERT_EQ(put("A.DO", "a").status, 0);
  const Result again = run({"init"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(file("CTRL.MDM"), "2\r\nATZ\r\n*\r\n") << "a line configuration of the user's stays";
  EXPECT_EQ(get("A.DO"), "a");
  EXPECT_NE(again.out.find("kept"), std::string::npos);
}

// CTRL.MDM and IBMPC.D are checked as the servers read them at start: one
// they cannot take is what is wrong with the store, and init keeps it but
// says so.
TEST_F(StoreToolTest, TheFilesTheServersReadAtStartAreCheckedAsTheyReadThem) {
  struct Case {
    const char* what;
    const char* line_config;  // nullptr: none
    int definition_size;      // -1: none
    std::string found;        // empty: nothing wrong
  };
  const Case cases[] = {
      {"the samples", "9 direct cable\r\n*\r\n", 512, ""},
      {"a modem and its string", "' a comment\r\n1\r\nATDT555\r\n*\r\n", 600, ""},
      {"no CTRL.MDM", nullptr, 512,
       "CTRL.MDM: missing, so crate3-com1 and crate3-com2 do not start (\"Can't find CTRL.MDM file\"); crate-store "
       "init writes the sample"},
      {"LF line ends", "9 direct cable\n*\n", 512,
       "CTRL.MDM: crate3-com1 and crate3-com2 do not start with it (\"Can't read CTRL.MDM file\"): its lines end "
       "with LF alone, where they must end with CR LF"},
      {"an empty one", "", 512,
       "CTRL.MDM: crate3-com1 and crate3-com2 do not start with it (\"Can't read CTRL.MDM file\"): it is empty"},
      {"comments only", "' nothing else\r\n", 512, "it has no speed line"},
      {"a modem string without its end", "1\r\nATZ\r\n", 512, "the modem string must end with a line '*'"},

      {"a short IBMPC.D", SAMPLE_LINE_CONFIG.c_str(), 100,
       "IBMPC.D: 100 bytes, where a terminal definition has 512, so crate1 does not start"},
  };
  ASSERT_EQ(run({"init"}).status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("CTRL.MDM");
    fs::remove("IBMPC.D");
    if (c.line_config != nullptr) TempCwd::write_file("CTRL.MDM", c.line_config);
    if (c.definition_size >= 0)
      TempCwd::write_file("IBMPC.D", std::string(static_cast<std::size_t>(c.definition_size), 'x'));
    const Result check = run({"check"});
    EXPECT_EQ(check.status, c.found.empty() ? 0 : 1);
    if (c.found.empty()) {
      EXPECT_EQ(check.out, "1 directory file(s), 0 data file(s): nothing wrong\n");
    } else {
      EXPECT_NE(check.out.find(c.found), std::string::npos) << check.out;
      EXPECT_NE(check.out.find(": 1 thing(s) wrong\n"), std::string::npos) << check.out;
    }
    // init puts in what is missing and keeps a file that is there, but not
    // one the servers cannot take in silence.
    const bool kept_bad = c.found.find("missing") == std::string::npos && !c.found.empty();
    const Result init = run({"init"});
    EXPECT_EQ(init.status, kept_bad ? 1 : 0) << init.out << init.err;
    if (kept_bad) {
      EXPECT_NE(init.err.find(c.found), std::string::npos) << init.err;
      EXPECT_NE(init.err.find(" (kept: remove it and run crate-store init again for the sample)\n"), std::string::npos)
          << init.err;
    }
    EXPECT_EQ(run({"check"}).status, kept_bad ? 1 : 0);
  }
}

// A store that only the V3.0 servers serve needs no IBMPC.D: its absence is
// told, as what keeps crate1 from starting there, but is nothing wrong.
TEST_F(StoreToolTest, AStoreWithoutIbmpcDIsSoundButTheCheckSaysSo) {
  ASSERT_EQ(run({"init"}).status, 0);
  fs::remove("IBMPC.D");
  const Result check = run({"check"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out,
            "IBMPC.D: missing, so crate1 does not start; crate-store init copies the sample\n"
            "1 directory file(s), 0 data file(s): nothing wrong\n");
}

// A directory that holds no file of a store is no store: nothing is made in
// it, and the message says how to make one. A directory file or a data file
// (of a store whose directory file is lost) makes it one.
TEST_F(StoreToolTest, ADirectoryThatIsNoStoreIsRefused) {
  fs::remove("DIRY0.DSK");
  TempCwd::write_file("host.in", "x");
  const std::vector<std::vector<std::string>> commands = {{"put", "host.in", "A.DO"},
                                                          {"ls"},
                                                          {"get", "A.DO", "out"},
                                                          {"rm", "A.DO"},
                                                          {"mkdir", "W.SD"},
                                                          {"rmdir", "W.SD"},
                                                          {"export", "B.CA", "b.vc"},
                                                          {"check"},
                                                          {"repair"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front());
    const Result result = run(command);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "crate-store: the current directory is no store: it holds no file of one (DIRY?.DSK, FILE??.DSK, "
              "CTRL.MDM, IBMPC.D); crate-store init makes one\n");
    EXPECT_EQ(store_files(), std::vector<std::string>{});
  }
  TempCwd::write_file("file0a.dsk", std::string("\x01\0x", 3));
  EXPECT_EQ(run({"check"}).status, 1) << "a store that lost its directory file is one";
  EXPECT_EQ(run({"repair"}).status, 0);
  fs::remove("DIRY0.DSK");
  fs::remove("FILE0A.DSK");
  TempCwd::write_file("CTRL.MDM", SAMPLE_LINE_CONFIG);  // where a server runs
  EXPECT_EQ(run({"put", "host.in", "A.DO"}).status, 0);
}

// In a store this user cannot write, a change is refused with the reason,
// before anything is tried; what reads goes on.
TEST_F(StoreToolTest, AChangeOfAStoreThisUserCannotWriteIsRefusedWithTheReason) {
  ASSERT_EQ(put("A.DO", "a").status, 0);
  const std::vector<std::string> before = store_files();
  unwritable = "Permission denied";
  TempCwd::write_file("host.in", "x");
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"put", "host.in", "B.DO"}, {"rm", "A.DO"}, {"mkdir", "W.SD"}, {"rmdir", "W.SD"}}) {
    SCOPED_TRACE(command.front());
    const Result result = run(command);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "crate-store: cannot change the store in the current directory: Permission denied\n");
  }
  EXPECT_EQ(store_files(), before);
  EXPECT_EQ(get("A.DO"), "a");
  EXPECT_EQ(run({"ls"}).status, 0);
}

TEST_F(StoreToolTest, InitWithoutTheSampleFilesSaysWhereItLooked) {
  fs::remove_all("share");
  const Result result = run({"init"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("no sample CTRL.MDM found (looked in " + (cwd.path() / "share").string()),
            std::string::npos)
      << result.err;
}

TEST_F(StoreToolTest, NoChangeIsWrittenOverADamagedDirectory) {
  ASSERT_EQ(put("A.DO", "a").status, 0);
  fs::resize_file("DIRY0.DSK", 100);
  const std::string cut = file("DIRY0.DSK");
  for (const auto& command :
       std::vector<std::vector<std::string>>{{"put", "host.in", "B.DO"}, {"rm", "A.DO"}, {"mkdir", "W.SD"}}) {
    SCOPED_TRACE(command.front());
    const Result result = run(command);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(
                  ": PC: Directory Read Error: nothing was changed: DIRY0.DSK is damaged (100 bytes, not 211); "
                  "run crate-store check, then crate-store repair"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(file("DIRY0.DSK"), cut);
  }
  EXPECT_EQ(get("A.DO"), "a") << "what can be read is still given";
}

// --- check and repair ---

// A store of five files, two in a sub-directory in main slot 2.
class DamagedStore : public StoreRig {
 public:
  DamagedStore() {
    EXPECT_EQ(run({"init"}).status, 0);
    EXPECT_EQ(put("A.DO", "alpha").status, 0);
    EXPECT_EQ(put("B.BA", "beta").status, 0);
    EXPECT_EQ(run({"mkdir", "WORK.SD"}).status, 0);
    EXPECT_EQ(put("WORK.SD/C.DO", "gamma").status, 0);
    EXPECT_EQ(put("WORK.SD/D.DO", "delta").status, 0);
    EXPECT_EQ(put("E.DO", "epsilon").status, 0);
    data_before = data_files();
  }

  // Every data file's bytes by name.
  static std::map<std::string, std::string> data_files() {
    std::map<std::string, std::string> files;
    for (const std::string& name : store_files()) {
      if (name.starts_with("FILE")) files[name] = file(name);
    }
    return files;
  }
  // Every stored file by its path, from ls and get.
  std::map<std::string, std::string> listed() {
    std::map<std::string, std::string> files;
    std::istringstream main(run({"ls"}).out);
    for (std::string name, size; main >> name >> size;) {
      if (size != "dir") {
        files[name] = get(name);
        continue;
      }
      std::istringstream sub(run({"ls", name}).out);
      for (std::string inner, inner_size; sub >> inner >> inner_size;)
        files[name + "/" + inner] = get(name + "/" + inner);
    }
    return files;
  }

  std::map<std::string, std::string> data_before;
};

class DamagedStoreTest : public ::testing::Test, public DamagedStore {};

struct DamageCase {
  std::string what;
  std::function<void()> damage;
  std::string found;                         // part of what check prints
  std::map<std::string, std::string> after;  // every stored file after the repair
};

TEST(DamagedStore, CheckFindsTheDamageAndRepairMendsItWithoutDroppingData) {
  const std::map<std::string, std::string> whole = {
      {"A.DO", "alpha"}, {"B.BA", "beta"}, {"E.DO", "epsilon"}, {"WORK.SD/C.DO", "gamma"}, {"WORK.SD/D.DO", "delta"}};
  const DamageCase cases[] = {
      {"a directory file cut after two entries",
       [] { fs::resize_file("DIRY0.DSK", 2 + 22 + 5); },
       "DIRY0.DSK: 29 bytes, not 211",
       {{"A.DO", "alpha"},
        {"B.BA", "beta"},
        {"LOST01.SD/C.DO", "gamma"},
        {"LOST01.SD/D.DO", "delta"},
        {"LOST02.DO", "epsilon"}}},
      {"a length word that covers one entry",
       [] {
         std::string bytes = TempCwd::read_file("DIRY0.DSK");
         bytes[0] = 11;
         TempCwd::write_file("DIRY0.DSK", bytes);
       },
       "DIRY0.DSK: length word 11, not 209", whole},
      {"a directory file gone",
       [] { fs::remove("DIRYC.DSK"); },
       "FILECA.DSK: no entry of sub-directory 'WORK.SD' lists it",
       {{"A.DO", "alpha"},
        {"B.BA", "beta"},
        {"E.DO", "epsilon"},
        {"WORK.SD/LOST01.DO", "gamma"},
        {"WORK.SD/LOST02.DO", "delta"}}},
      {"a data file gone",
       [] { fs::remove("FILE0B.DSK"); },
       "'B.BA' (slot 1 of the main directory): no data file FILE0B.DSK",
       {{"A.DO", "alpha"}, {"E.DO", "epsilon"}, {"WORK.SD/C.DO", "gamma"}, {"WORK.SD/D.DO", "delta"}}},
      {"a data file under a sub-directory's entry",
       [] { fs::copy_file("FILE0A.DSK", "FILE0C.DSK"); },
       "FILE0C.DSK: no entry of the main directory lists it",
       {{"A.DO", "alpha"},
        {"B.BA", "beta"},
        {"E.DO", "epsilon"},
        {"LOST01.DO", "alpha"},
        {"WORK.SD/C.DO", "gamma"},
        {"WORK.SD/D.DO", "delta"}}},
      // Another program removed a sub-directory in slot 0 while a server
      // still saved into it, then A.DO took the slot.
      {"a sub-directory's files behind a file's entry",
       [] {
         TempCwd::write_file("DIRYA.DSK", fakes::directory_image({"Z.DO"}));
         TempCwd::write_file("FILEAA.DSK", fakes::data_image("zeta"));
       },
       "DIRYA.DSK: slot 0 of the main directory, which leads to it, holds the file 'A.DO'",
       {{"A.DO", "alpha"},
        {"B.BA", "beta"},
        {"E.DO", "epsilon"},
        {"LOST01.SD/Z.DO", "zeta"},
        {"WORK.SD/C.DO", "gamma"},
        {"WORK.SD/D.DO", "delta"}}},
      {"a data file cut short",
       [] { fs::resize_file("FILE0A.DSK", 2 + 3); },
       "FILE0A.DSK: length word 5, 3 bytes after it",
       {{"A.DO", "alp"}, {"B.BA", "beta"}, {"E.DO", "epsilon"}, {"WORK.SD/C.DO", "gamma"}, {"WORK.SD/D.DO", "delta"}}},
      {"a temporary file of a writer that is gone", [] { TempCwd::write_file(".FILE0A.DSK.999999999.1.tmp", "half"); },
       ".FILE0A.DSK.999999999.1.tmp: left by a writer that is gone", whole},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    DamagedStore fresh;
    c.damage();
    const Result check = fresh.run({"check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find(c.found), std::string::npos) << check.out;
    const Result repair = fresh.run({"repair"});
    EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
    const Result again = fresh.run({"check"});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(fresh.listed(), c.after);
  }
}

TEST_F(DamagedStoreTest, RepairKeepsEveryDataFileOfACutDirectory) {
  fs::resize_file("DIRY0.DSK", 40);
  ASSERT_EQ(run({"repair"}).status, 0);
  const std::map<std::string, std::string> after = data_files();
  for (const auto& [name, bytes] : data_before) {
    SCOPED_TRACE(name);
    ASSERT_EQ(after.count(name), 1u);
    EXPECT_EQ(after.at(name), bytes);
  }
}

// A store file's name that is a directory (or a device, or a link to
// nothing) is no file any server can read, and holds its slot against new
// names: check names it, repair leaves it to its owner, a put passes over
// its slot.
TEST_F(DamagedStoreTest, AStoreFileThatIsADirectoryIsNamedAndKept) {
  fs::create_directory("FILE0E.DSK");
  fs::create_symlink("nowhere", "DIRYF.DSK");
  const Result check = run({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("FILE0E.DSK: a directory, not a store file: no server can read it, and no new entry "
                           "takes its slot\n"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("DIRYF.DSK: a link that leads nowhere, not a store file"), std::string::npos) << check.out;
  const Result repair = run({"repair"});
  EXPECT_EQ(repair.status, 1);
  EXPECT_NE(repair.err.find("not mended: FILE0E.DSK: a directory"), std::string::npos) << repair.err;
  EXPECT_TRUE(fs::is_directory("FILE0E.DSK"));
  ASSERT_EQ(put("NEW.DO", "new").status, 0);
  EXPECT_EQ(file("FILE0G.DSK"), fakes::data_image("new"));
}

TEST_F(DamagedStoreTest, WhatRepairCannotMendStaysAsItWasAndIsListed) {
  TempCwd::write_file("FILE0A.DSK", std::string("\x02\0abXYZ", 7));  // bytes past the length word
  const Result repair = run({"repair"});
  EXPECT_EQ(repair.status, 1);
  EXPECT_NE(repair.err.find("not mended: FILE0A.DSK: length word 2, 5 bytes after it"), std::string::npos)
      << repair.err;
  EXPECT_EQ(file("FILE0A.DSK"), std::string("\x02\0abXYZ", 7));
  EXPECT_EQ(run({"check"}).status, 1);
}

// Names in a directory that no Model 100 or tool can ask for (lower case,
// bytes that are not printable, a '/' that crate-store and the mount take
// for a path, as a full Kermit's as-name "X/Y.DO" left) are wrong; repair
// lists each under a LOSTnn name of its type, with its data. No byte of such
// a name reaches the terminal unescaped.
TEST_F(StoreToolTest, NamesNothingCanAskForAreRenamedAndShownEscaped) {
  ASSERT_EQ(run({"init"}).status, 0);
  TempCwd::write_file("DIRY0.DSK", fakes::directory_image({"llo world", "GAME.co", "A\nB.DO", "KEPT.DO", "X/Y.DO"}));
  const std::string contents[] = {"hello", "game", "newline", "kept", "slashed"};
  for (int slot = 0; slot < 5; ++slot) {
    TempCwd::write_file(std::string("FILE0") + static_cast<char>('A' + slot) + ".DSK",
                        fakes::data_image(contents[slot]));
  }
  const Result listed = run({"ls"});
  EXPECT_EQ(listed.out,
            "llo world       5\nGAME.co         4\nA\\nB.DO         7\nKEPT.DO         4\nX/Y.DO          7\n");
  const Result check = run({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("'llo world' (slot 0 of the main directory): the name holds a lower-case letter, which "
                           "no Model 100 or tool sends\n"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("'A\\nB.DO' (slot 2 of the main directory): the name holds a character that is not "
                           "printable, which no Model 100 or tool sends\n"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("'X/Y.DO' (slot 4 of the main directory): the name holds a '/', which the host tools "
                           "take for the end of a sub-directory's name (SUB.SD/NAME)\n"),
            std::string::npos)
      << check.out;
  EXPECT_EQ(std::count(check.out.begin(), check.out.end(), '\n'), 5) << check.out;
  const Result repair = run({"repair"});
  EXPECT_EQ(repair.status, 0) << repair.err;
  EXPECT_EQ(repair.out,
            "'llo world' (slot 0 of the main directory): a name nothing can ask for: listed as LOST01.DO\n"
            "'GAME.co' (slot 1 of the main directory): a name nothing can ask for: listed as LOST02.CO\n"
            "'A\\nB.DO' (slot 2 of the main directory): a name nothing can ask for: listed as LOST03.DO\n"
            "'X/Y.DO' (slot 4 of the main directory): a name nothing can ask for: listed as LOST04.DO\n");
  EXPECT_EQ(run({"check"}).status, 0);
  EXPECT_EQ(get("LOST01.DO"), "hello");
  EXPECT_EQ(get("LOST02.CO"), "game");
  EXPECT_EQ(get("LOST03.DO"), "newline");
  EXPECT_EQ(get("KEPT.DO"), "kept");
  EXPECT_EQ(get("LOST04.DO"), "slashed");
}

TEST_F(DamagedStoreTest, ASoundStoreChecksAndRepairsToItself) {
  const Result check = run({"check"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "2 directory file(s), 5 data file(s): nothing wrong\n");
  const std::string directory = file("DIRY0.DSK");
  const Result repair = run({"repair"});
  EXPECT_EQ(repair.status, 0);
  EXPECT_EQ(repair.out, "nothing to repair\n");
  EXPECT_EQ(file("DIRY0.DSK"), directory);
  EXPECT_EQ(data_files(), data_before);
}

}  // namespace
}  // namespace crate::store_tool
