// The real crate-store on the store of a running crate3-com1: what it puts
// loads over the line, what is saved over the line it gets, check and repair
// of a damaged store, and puts of its own racing a save over the line.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/harness_posix.h"
#include "e2e/served_store.h"
#include "fakes/unprivileged.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int RACE_ROUNDS = 10;

std::string all_byte_values(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 256);
  return bytes;
}

ProgramRun crate_store(const fs::path& directory, const std::vector<std::string>& arguments,
                       std::string_view input = {}) {
  return run_program(program_path("crate-store"), arguments, directory, input);
}

class StoreToolEndToEnd : public ServedStore {
 protected:
  ProgramRun tool(const std::vector<std::string>& arguments, std::string_view input = {}) {
    return crate_store(store(), arguments, input);
  }
  std::string host_file(const std::string& name, const std::string& bytes) {
    write_file(store() / name, bytes);
    return name;
  }
  // The stored bytes of a name, loaded over the line; "(not loaded)" on failure.
  std::string loaded(const std::string& name) {
    const ProgramRun run = m100(store(), {"load", name, "loaded.bin"});
    return run.status == 0 ? read_file(store() / "loaded.bin") : "(not loaded: " + run.err + ")";
  }
  std::set<std::string> listed_over_the_line() { return listed_names(store()); }
  // Every data file of the store by name.
  std::map<std::string, std::string> data_files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(store())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("FILE") && name.ends_with(".DSK")) files[name] = read_file(entry.path());
    }
    return files;
  }
};

const std::pair<std::string, std::string> FILES[] = {
    {"NOTES.DO", "Dear diary,\r\nthe line is quiet.\r\n\x1a"},
    {"BYTES.CO", all_byte_values(2048)},
    {"EMPTY.DO", ""},
    {"LARGE.DO", std::string(29500, 'x')},
};

TEST_F(StoreToolEndToEnd, WhatCrateStorePutsLoadsOverTheLineByteForByte) {
  for (const auto& [name, bytes] : FILES) {
    SCOPED_TRACE(name);
    const ProgramRun put = tool({"put", host_file("in.bin", bytes), name});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(loaded(name) == bytes, true);
  }
  const ProgramRun piped = tool({"put", "-", "piped.do"}, "from a pipe");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(loaded("PIPED.DO"), "from a pipe");
  EXPECT_EQ(listed_over_the_line(),
            (std::set<std::string>{"NOTES.DO", "BYTES.CO", "EMPTY.DO", "LARGE.DO", "PIPED.DO"}));
}

TEST_F(StoreToolEndToEnd, WhatIsSavedOverTheLineCrateStoreGetsByteForByte) {
  for (const auto& [name, bytes] : FILES) {
    SCOPED_TRACE(name);
    const ProgramRun save = m100(store(), {"save", host_file("in.bin", bytes), name});
    ASSERT_EQ(save.status, 0) << save.err;
    const ProgramRun get = tool({"get", name, "out.bin"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(read_file(store() / "out.bin") == bytes, true);
    const ProgramRun to_output = tool({"get", name, "-"});
    EXPECT_EQ(to_output.out == bytes, true);
  }
  EXPECT_EQ(tool({"ls"}).out, "NOTES.DO       34\nBYTES.CO     2048\nEMPTY.DO        0\nLARGE.DO    29500\n");
}

// A reader of standard output that goes away (crate-store get NAME - |
// head -c1) makes the write fail: told once, exit status 1, no signal. The
// same for m100 load NAME -.
TEST_F(StoreToolEndToEnd, AReaderOfStandardOutputThatGoesAwayIsAnErrorNotASignal) {
  ASSERT_EQ(tool({"put", host_file("in.bin", FILES[0].second), "NOTES.DO"}).status, 0);
  ASSERT_EQ(tool({"put", host_file("sheet.bin", std::string(157, '\0') + "\xff"), "SHEET.CA"}).status, 0);
  const std::string broken = "cannot write standard output: Broken pipe\n";
  fs::create_symlink("/proc/self/fd/1", store() / "stdout");
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    std::string err;
  };
  const Case cases[] = {
      {"crate-store", {"get", "NOTES.DO", "-"}, "crate-store: " + broken},
      {"crate-store", {"export", "SHEET.CA", "-"}, "crate-store: " + broken},
      {"crate-store", {"ls"}, "crate-store: " + broken},
      // As /dev/stdout leads there (a link of the test's own, so that a fault
      // here can never replace the machine's /dev/stdout).
      {"crate-store",
       {"get", "NOTES.DO", "stdout"},
       "crate-store: cannot write " + (store() / "stdout").string() + ": Broken pipe\n"},
      {"m100", {"--timeout", "300", "load", "NOTES.DO", "-"}, "m100: " + broken},
      {"m100", {"--timeout", "300", "dir"}, "m100: " + broken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + testing::PrintToString(c.arguments));
    const ProgramRun run = run_with_reader_gone(program_path(c.program), c.arguments, store());
    EXPECT_EQ(run.signal, 0) << "ended by a signal";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_TRUE(fs::is_symlink(store() / "stdout"));
  EXPECT_EQ(loaded("NOTES.DO"), FILES[0].second) << "the server serves on";
}

TEST_F(StoreToolEndToEnd, CheckFailsOnACutDirectoryFileAndPassesAfterRepairWithEveryDataFile) {
  for (const auto& [name, bytes] : FILES) {
    ASSERT_EQ(m100(store(), {"save", host_file("in.bin", bytes), name}).status, 0);
  }
  ASSERT_EQ(tool({"check"}).status, 0);
  const std::map<std::string, std::string> before = data_files();
  ASSERT_EQ(before.size(), 4u);
  fs::resize_file(store() / "DIRY0.DSK", 2 + 11 + 4);  // NOTES.DO whole, BYTES.CO cut
  const ProgramRun check = tool({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("DIRY0.DSK: 17 bytes, not 211"), std::string::npos) << check.out;
  const ProgramRun repair = tool({"repair"});
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  const ProgramRun again = tool({"check"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(data_files(), before) << "no data file is dropped or changed";
  EXPECT_EQ(listed_over_the_line(), (std::set<std::string>{"NOTES.DO", "LOST01.DO", "LOST02.DO", "LOST03.DO"}));
  EXPECT_EQ(loaded("NOTES.DO"), FILES[0].second);
  EXPECT_EQ(loaded("LOST01.DO") == FILES[1].second, true);
}

// Each round two crate-store puts and a save over the line of three new
// names start at once and contend for the lowest free slots.
TEST_F(StoreToolEndToEnd, TwoPutsRacingASaveOverTheLineLoseNothing) {
  for (int round = 0; round < RACE_ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string tag = std::to_string(round);
    const std::string saved = "S" + tag + ".DO";
    const std::string first = "P" + tag + ".DO";
    const std::string second = "Q" + tag + ".DO";
    host_file("s.txt", "saved over the line as " + saved);
    ProgramRun save;
    std::thread line([&] { save = m100(store(), {"save", "s.txt", saved}); });
    ProgramRun put_first;
    std::thread other([&] { put_first = tool({"put", "-", first}, "put as " + first); });
    const ProgramRun put_second = tool({"put", "-", second}, "put as " + second);
    other.join();
    line.join();
    EXPECT_EQ(save.status, 0) << save.err;
    EXPECT_EQ(put_first.status, 0) << put_first.err;
    EXPECT_EQ(put_second.status, 0) << put_second.err;
    EXPECT_EQ(listed_over_the_line(), (std::set<std::string>{saved, first, second}));
    EXPECT_EQ(loaded(saved), "saved over the line as " + saved);
    EXPECT_EQ(loaded(first), "put as " + first);
    EXPECT_EQ(loaded(second), "put as " + second);
    for (const std::string& name : {saved, first, second}) ASSERT_EQ(tool({"rm", name}).status, 0);
  }
}

// The program as a user meets it: its options, exit statuses and messages,
// and init making a store that a server serves.
TEST(StoreToolProgram, OptionsExitStatusesAndMessages) {
  const TemporaryDirectory directory;
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // the start of standard output
    std::string err;  // the start of standard error
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: crate-store", ""},
      {{"--version"}, 0, "crate-store (CRATE) ", ""},
      {{}, 2, "", "crate-store: no command given\nTry 'crate-store --help'"},
      {{"--bogus", "ls"}, 2, "", "crate-store: unknown option '--bogus'"},
      {{"get"}, 2, "", "crate-store: wrong number of arguments for 'get'"},
      {{"put", "-", "notes.txt"}, 2, "", "crate-store: the stored name 'NOTES.TXT' is no name a load can ask for"},
      {{"--store", "no/such/store", "ls"}, 1, "", "crate-store: cannot use the store no/such/store"},
      // A directory that holds nothing of a store is none: nothing is made in it.
      {{"put", "-", "NOTES.DO"},
       1,
       "",
       "crate-store: the current directory is no store: it holds no file of one (DIRY?.DSK, FILE??.DSK, CTRL.MDM, "
       "IBMPC.D); crate-store init makes one\n"},
      {{"--store", ".", "ls"}, 1, "", "crate-store: the current directory is no store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
    const ProgramRun run = crate_store(directory.path(), c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out);
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
  }
  EXPECT_TRUE(fs::is_empty(directory.path())) << "the options touched nothing";
  put_line_config(directory.path());  // a store where a server runs
  const ProgramRun missing = crate_store(directory.path(), {"get", "NONE.DO", "-"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "crate-store: NONE.DO: PC: File Not Found Error\n");
}

// A put into a store this user cannot write gives the reason, not the
// error report of the write that failed ("PC: Open File Error").
TEST(StoreToolProgram, APutIntoAStoreThisUserCannotWriteSaysWhy) {
  const TemporaryDirectory directory;
  const fs::path store = directory.path() / "store";
  ASSERT_EQ(crate_store(directory.path(), {"--store", "store", "init"}).status, 0);
  write_file(directory.path() / "notes.txt", "notes");
  fs::permissions(store, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  const fs::path started = fs::current_path();
  fs::current_path(directory.path());  // which the run as another user is given
  const std::optional<std::string> report = fakes::run_unprivileged([&] {
    const ProgramRun run = crate_store(directory.path(), {"--store", "store", "put", "notes.txt"});
    return std::to_string(run.status) + " " + run.err;
  });
  fs::current_path(started);
  fs::permissions(store, fs::perms::owner_all);
  if (!report) GTEST_SKIP() << "no unprivileged user to run as (root may write every file)";
  EXPECT_EQ(*report, "1 crate-store: cannot change the store in store: Permission denied\n");
  EXPECT_EQ(crate_store(store, {"ls"}).out, "");
}

TEST(StoreToolProgram, InitMakesAStoreThatAServerServes) {
  const TemporaryDirectory directory;
  const ProgramRun init = crate_store(directory.path(), {"--store", "new", "init"});
  ASSERT_EQ(init.status, 0) << init.err;
  const fs::path store = directory.path() / "new";
  EXPECT_EQ(read_file(store / "CTRL.MDM"), read_file(source_path("data/CTRL.MDM")));
  EXPECT_EQ(read_file(store / "IBMPC.D"), read_file(program_path("IBMPC.D")));
  ASSERT_EQ(crate_store(store, {"put", "-", "HELLO.DO"}, "hello").status, 0);
  ServerProcess server("crate3-com1", store);
  ASSERT_TRUE(server.wait_for_link()) << server.screen();
  const ProgramRun load = m100(store, {"load", "HELLO.DO", "-"});
  EXPECT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(load.out, "hello");
}

}  // namespace
}  // namespace crate::e2e
