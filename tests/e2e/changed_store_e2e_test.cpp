// A store changed behind a running server's back, with the real programs: a
// main directory file removed while its data files stay, so that a save
// must pass over the slots they hold, and the request log's line for a save
// that finds every blank slot held; a selected sub-directory that crate-store
// removes before the server's next change in it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness_posix.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ProgramRun crate_store(const fs::path& directory, const std::vector<std::string>& arguments) {
  return run_program(program_path("crate-store"), arguments, directory);
}

// A data file's bytes: the length word, then the bytes.
std::string data_file(const std::string& bytes) {
  return std::string{static_cast<char>(bytes.size() & 0xFF), static_cast<char>(bytes.size() >> 8)} + bytes;
}

// A headless crate3-com1 on a store made by crate-store init, its request
// log on standard output.
class ChangedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    const ProgramRun init = crate_store(store(), {"init"});
    ASSERT_EQ(init.status, 0) << init.err;
    server = std::make_unique<HeadlessProcess>("crate3-com1", store(), logs.path());
    ASSERT_TRUE(server->wait_for_output(" start ")) << server->err();
  }
  const fs::path& store() const { return directory.path(); }
  ProgramRun client(const std::vector<std::string>& arguments) { return m100(store(), arguments); }
  ProgramRun tool(const std::vector<std::string>& arguments) { return crate_store(store(), arguments); }
  // A host file of the test's, outside the store.
  std::string host_file(const std::string& name, const std::string& bytes) {
    write_file(work.path() / name, bytes);
    return (work.path() / name).string();
  }
  // Waits (up to 10 s) until the server's log holds the text.
  bool logged(const std::string& text) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (server->out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  TemporaryDirectory directory;
  TemporaryDirectory logs;
  TemporaryDirectory work;
  std::unique_ptr<HeadlessProcess> server;
};

TEST_F(ChangedStore, ASaveAfterTheMainDirectoryWasLostKeepsTheDataLyingThere) {
  ASSERT_EQ(client({"save", host_file("p.txt", "precious data"), "KEEP.DO"}).status, 0);
  fs::remove(store() / "DIRY0.DSK");
  const ProgramRun save = client({"save", host_file("o.txt", "other"), "OTHER.DO"});
  ASSERT_EQ(save.status, 0) << save.err;
  EXPECT_EQ(read_file(store() / "FILE0A.DSK"), data_file("precious data"));
  EXPECT_EQ(read_file(store() / "FILE0B.DSK"), data_file("other"));
  const ProgramRun check = tool({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("FILE0A.DSK: no entry of the main directory lists it"), std::string::npos) << check.out;
  ASSERT_EQ(tool({"repair"}).status, 0);
  ASSERT_EQ(client({"load", "LOST01.DO", (work.path() / "back.txt").string()}).status, 0);
  EXPECT_EQ(read_file(work.path() / "back.txt"), "precious data");
}

TEST_F(ChangedStore, EveryBlankSlotHeldIsADirectoryFullErrorAndTheLogSaysWhy) {
  for (int i = 0; i < 18; ++i) {
    ASSERT_EQ(tool({"put", host_file("f.txt", "x"), "F" + std::to_string(i) + ".DO"}).status, 0);
  }
  write_file(store() / "FILE0S.DSK", data_file("lost"));
  const ProgramRun save = client({"save", host_file("n.txt", "new"), "NEW.DO"});
  EXPECT_NE(save.status, 0);
  EXPECT_NE(save.err.find("PC: Directory Full Error"), std::string::npos) << save.err;
  EXPECT_TRUE(
      logged("save NEW.DO - PC: Directory Full Error (1 blank entry of DIRY0.DSK not taken: files that no "
             "entry lists hold its slot (such as FILE0S.DSK); crate-store check names them, crate-store "
             "repair lists them)"))
      << server->out();
  EXPECT_EQ(read_file(store() / "FILE0S.DSK"), data_file("lost"));
}

// The server keeps SUB.SD selected; crate-store removes it. The save, kill
// and listing there that follow fail with the errors the Model 100 knows,
// write nothing, and leave the server in the main directory; the log says
// why, and a new sub-directory in the slot starts empty.
TEST_F(ChangedStore, ChangesInASelectedSubDirectoryThatWasRemovedFailAndWriteNothing) {
  struct Case {
    std::vector<std::string> request;
    std::string error;
    std::string logged;
  };
  const Case cases[] = {
      {{"save", host_file("r.txt", "lost?"), "X.DO"},
       "PC: Directory Read Error",
       "save X.DO - PC: Directory Read Error"},
      {{"kill", "IN.DO"}, "PC: Directory Read Error", "kill IN.DO - PC: Directory Read Error"},
      {{"dir"}, "PC: Open File Error", "dir - - PC: Open File Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request[0]);
    ASSERT_EQ(tool({"mkdir", "SUB.SD"}).status, 0);
    ASSERT_EQ(client({"cd", "SUB.SD"}).status, 0);
    ASSERT_EQ(tool({"rmdir", "SUB.SD"}).status, 0);
    const ProgramRun run = client(c.request);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_TRUE(logged(c.logged +
                       " (the selected sub-directory 'SUB.SD' is gone: slot 0 of the main directory is blank (another "
                       "program removed it); back to the main directory)"))
        << server->out();
    EXPECT_FALSE(fs::exists(store() / "DIRYA.DSK"));
    EXPECT_FALSE(fs::exists(store() / "FILEAA.DSK"));
    const ProgramRun check = tool({"check"});
    EXPECT_EQ(check.status, 0) << check.out;
    // Back in the main directory.
    ASSERT_EQ(client({"save", host_file("m.txt", "main"), "MAIN.DO"}).status, 0);
    EXPECT_EQ(tool({"ls"}).out, "MAIN.DO         4\n");
    ASSERT_EQ(client({"kill", "MAIN.DO"}).status, 0);
  }
  ASSERT_EQ(client({"cd", "NEW.SD"}).status, 0);
  EXPECT_EQ(client({"dir"}).out, "");
}

}  // namespace
}  // namespace crate::e2e
