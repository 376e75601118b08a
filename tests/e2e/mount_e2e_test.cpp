// The real crate-store mount, driven by real programs through the kernel:
// cp, ls, rm, mkdir, rmdir, mv, rsync, vim and nano; the errno of each thing
// the store cannot hold as the shell shows it; a server and the folder
// changing the store at once; the mount killed in the middle of a write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness_posix.h"
#include "e2e/mounted_store.h"
#include "e2e/served_store.h"
#include "fakes/small_tmpfs.h"
#include "fakes/store_images.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t LARGEST = 29500;

std::string every_byte(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) % 256);
  return bytes;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class MountEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = fuse_unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(tool({"init"}).status, 0);
    start_mount();
  }
  void start_mount(const std::vector<std::string>& options = {}) {
    mount = std::make_unique<MountProcess>(store(), point(), logs.path(), options);
    ASSERT_TRUE(mount->wait_mounted()) << mount->log();
  }

  fs::path store() const { return store_directory.path(); }
  fs::path point() const { return point_directory.path(); }
  fs::path host() const { return host_directory.path(); }
  ProgramRun tool(const std::vector<std::string>& arguments) {
    return run_program(program_path("crate-store"), arguments, store());
  }
  // A shell command in the mount point.
  ProgramRun sh(const std::string& command) { return shell(point(), command); }
  // What the store holds under a name, read with crate-store get.
  std::string stored(const std::string& name) {
    const ProgramRun run = tool({"get", name, "-"});
    return run.status == 0 ? run.out : "(not stored)";
  }
  bool store_sound() {
    const ProgramRun run = tool({"check"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return run.status == 0;
  }
  std::string host_file(const std::string& name, const std::string& bytes) {
    write_file(host() / name, bytes);
    return quoted(host() / name);
  }

  TemporaryDirectory store_directory;
  TemporaryDirectory point_directory;
  TemporaryDirectory host_directory;
  TemporaryDirectory logs;
  std::unique_ptr<MountProcess> mount;
};

TEST_F(MountEndToEnd, FilesOfEveryByteValueGoInAndOutWhole) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"EMPTY.DO", ""},
      {"ONE.DO", "x"},
      {"BYTES.CO", every_byte(256 * 3)},
      {"FULL.CO", every_byte(LARGEST)},
  };
  for (const auto& [name, bytes] : files) {
    const ProgramRun copied = sh("cp " + host_file(name + ".in", bytes) + " " + name);
    ASSERT_EQ(copied.status, 0) << name << ": " << copied.err;
  }
  const ProgramRun listed = sh("ls -l | awk 'NR > 1 { print $5, $9 }'");
  EXPECT_EQ(listed.out, "768 BYTES.CO\n0 EMPTY.DO\n29500 FULL.CO\n1 ONE.DO\n");
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(stored(name), bytes);
    const ProgramRun out = sh("cp " + name + " " + quoted(host() / (name + ".out")));
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(read_file(host() / (name + ".out")), bytes);
    EXPECT_EQ(sh("cat " + name).out, bytes);
  }
  EXPECT_TRUE(store_sound());
}

TEST_F(MountEndToEnd, RmMkdirRmdirAndMv) {
  ASSERT_EQ(sh("printf one > one.do && printf two > TWO.DO && mkdir work.sd && printf in > WORK.SD/IN.DO").status, 0);
  EXPECT_EQ(tool({"ls"}).out, "ONE.DO          3\nTWO.DO          3\nWORK.SD       dir\n");
  EXPECT_EQ(tool({"ls", "WORK.SD"}).out, "IN.DO           2\n");
  ASSERT_EQ(sh("mv ONE.DO FIRST.DO").status, 0);  // the entry's name changes, its data file stays
  EXPECT_EQ(stored("FIRST.DO"), "one");
  ASSERT_EQ(sh("mv TWO.DO WORK.SD/").status, 0);  // to another directory
  EXPECT_EQ(stored("WORK.SD/TWO.DO"), "two");
  EXPECT_EQ(stored("TWO.DO"), "(not stored)");
  const ProgramRun not_empty = sh("rmdir WORK.SD");
  EXPECT_NE(not_empty.status, 0);
  EXPECT_NE(not_empty.err.find("Directory not empty"), std::string::npos) << not_empty.err;
  ASSERT_EQ(sh("rm WORK.SD/IN.DO WORK.SD/TWO.DO FIRST.DO && rmdir WORK.SD").status, 0);
  EXPECT_EQ(sh("ls -A").out, "");
  EXPECT_EQ(tool({"ls"}).out, "");
  EXPECT_TRUE(store_sound());
}

TEST_F(MountEndToEnd, RsyncIntoAndOutOfTheFolder) {
  fs::create_directories(host() / "source" / "WORK.SD");
  write_file(host() / "source" / "NOTES.DO", "notes\r\n");
  write_file(host() / "source" / "GAME.CO", every_byte(5000));
  write_file(host() / "source" / "WORK.SD" / "IN.DO", "in");
  const std::string source = quoted(host() / "source") + "/";
  const ProgramRun in = sh("rsync -a " + source + " ./");
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(stored("GAME.CO"), every_byte(5000));
  EXPECT_EQ(stored("WORK.SD/IN.DO"), "in");
  // Names, sizes and times came through: a second run has nothing to copy.
  const ProgramRun again = sh("rsync -ai " + source + " ./");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
  const ProgramRun out = sh("rsync -a ./ " + quoted(host() / "copy"));
  ASSERT_EQ(out.status, 0) << out.err;
  const ProgramRun compared = shell(host(), "diff -r source copy");
  EXPECT_EQ(compared.status, 0) << compared.out;
  EXPECT_TRUE(store_sound());
}

// vim writes in place (backupcopy=yes) or renames the file to its backup and
// writes a new one (backupcopy=no); either way the store holds the new text
// and none of vim's scratch names (the swap file, NOTES.DO~, 4913).
TEST_F(MountEndToEnd, VimSavesEitherWay) {
  ASSERT_EQ(sh("printf 'first line\\r\\n' > NOTES.DO").status, 0);
  for (const std::string backupcopy : {"yes", "no"}) {
    SCOPED_TRACE(backupcopy);
    const ProgramRun edited = sh("vim -es -N -u NONE -c 'set backup backupcopy=" + backupcopy + "' -c 's/first/" +
                                 backupcopy + "/' -c wq NOTES.DO < /dev/null");
    ASSERT_EQ(edited.status, 0) << edited.out << edited.err << mount->log();
    EXPECT_EQ(stored("NOTES.DO"), backupcopy + " line\r\n");
    const std::string listed = tool({"ls"}).out;
    EXPECT_EQ(listed.substr(0, 9), "NOTES.DO ") << "the only name in the store";
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 1) << listed;
    ASSERT_EQ(sh("rm -f NOTES.DO~").status, 0);
    ASSERT_EQ(sh("printf 'first line\\r\\n' > NOTES.DO").status, 0);
  }
  EXPECT_TRUE(store_sound());
}

TEST_F(MountEndToEnd, NanoSaves) {
  ASSERT_EQ(sh("printf 'old\\n' > NOTES.DO").status, 0);
  ServerProcess nano("/bin/sh", point(), {"-c", "TERM=xterm exec nano NOTES.DO"});
  ASSERT_TRUE(nano.wait_for_screen("old")) << nano.screen();
  nano.type("new ");
  nano.type("\x0f");  // Ctrl-O: write out
  ASSERT_TRUE(nano.wait_for_screen("File Name to Write")) << nano.screen();
  nano.type("\r");
  ASSERT_TRUE(nano.wait_for_screen("Wrote")) << nano.screen();
  nano.type("\x18");  // Ctrl-X
  EXPECT_EQ(nano.wait_exit(), 0);
  EXPECT_EQ(stored("NOTES.DO"), "new old\n");
  EXPECT_EQ(tool({"ls"}).out, "NOTES.DO        8\n");
  EXPECT_TRUE(store_sound());
}

// A desktop editor's save: a hidden scratch file written whole and renamed
// over the file.
TEST_F(MountEndToEnd, AScratchFileRenamedOverAFileSavesIt) {
  ASSERT_EQ(sh("printf old > NOTES.DO").status, 0);
  ASSERT_EQ(sh("printf new > .goutputstream-X1Y2Z3").status, 0);
  EXPECT_EQ(stored("NOTES.DO"), "old");
  EXPECT_EQ(tool({"ls"}).out, "NOTES.DO        3\n") << "the scratch file is not in the store";
  ASSERT_EQ(sh("mv .goutputstream-X1Y2Z3 NOTES.DO").status, 0);
  EXPECT_EQ(stored("NOTES.DO"), "new");
  EXPECT_EQ(sh("ls -A").out, "NOTES.DO\n");
}

// Each thing the store cannot hold, with the errno the shell shows and the
// log line that says why.
TEST_F(MountEndToEnd, WhatTheStoreCannotHoldAsTheShellSeesIt) {
  const std::string one = host_file("one", "1");
  struct Case {
    std::string what;
    std::string command;
    std::string error;   // in the command's standard error
    std::string logged;  // in the mount's log
  };
  const std::vector<Case> cases = {
      {"a name no load can ask for", "cp " + one + " notes.txt", "Invalid argument", "NOTES.TXT"},
      {"a name longer than nine", "cp " + one + " LONGNAME.DO", "Invalid argument", "longer than 9"},
      {"a sub-directory's name for a file", "cp " + one + " A.SD", "Invalid argument", "sub-directory"},
      {"a folder in a folder", "mkdir WORK.SD/DEEP.SD", "Operation not permitted", "one level"},
      {"a file over the limit", "head -c 29501 /dev/zero > BIG.DO", "File too large", "29500"},
      {"a twentieth file", "cp " + one + " F19.DO", "No space left on device", "19 names"},
      {"a link", "ln -s F1.DO LINK.DO", "Operation not permitted", "no links"},
      {"a view", "rm BUDGET.VC", "Permission denied", "VisiCalc"},
  };
  ASSERT_EQ(sh("mkdir WORK.SD").status, 0);
  ASSERT_EQ(sh("printf x > BUDGET.CA").status, 0);
  for (int i = 3; i < 19; ++i) ASSERT_EQ(sh("cp " + one + " F" + std::to_string(i) + ".DO").status, 0) << i;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = sh(c.command);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_NE(mount->log().find(c.logged), std::string::npos) << mount->log();
  }
  // A damaged directory file: read as it is, never changed.
  const std::string whole = read_file(store() / "DIRY0.DSK");
  write_file(store() / "DIRY0.DSK", whole.substr(0, 150));
  std::this_thread::sleep_for(600ms);  // what the kernel keeps of the listing goes stale
  const ProgramRun damaged = sh("rm F3.DO");
  EXPECT_NE(damaged.err.find("Input/output error"), std::string::npos) << damaged.err;
  EXPECT_NE(mount->log().find("DIRY0.DSK is damaged"), std::string::npos) << mount->log();
  EXPECT_EQ(read_file(store() / "DIRY0.DSK"), whole.substr(0, 150));
  EXPECT_EQ(sh("cat F3.DO").out, "1");
}

// A store that may not be written: a read-only mount, and a store on a
// read-only disk.
TEST_F(MountEndToEnd, AStoreThatMayNotBeWritten) {
  ASSERT_EQ(sh("printf text > NOTES.DO").status, 0);
  ASSERT_EQ(mount->stop(), 0);
  start_mount({"--read-only"});
  ProgramRun refused = sh("printf more > NOTES.DO");
  EXPECT_NE(refused.err.find("Read-only file system"), std::string::npos) << refused.err;
  EXPECT_EQ(sh("cat NOTES.DO").out, "text");
  ASSERT_EQ(mount->stop(), 0);

  fakes::SmallTmpfs disk(256);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const fs::path read_only_store = disk.path();
  ASSERT_EQ(run_program(program_path("crate-store"), {"init"}, read_only_store).status, 0);
  ASSERT_EQ(run_program(program_path("crate-store"), {"put", "-", "NOTES.DO"}, read_only_store, "text").status, 0);
  ASSERT_EQ(disk.make_read_only(), 0);
  MountProcess on_disk(read_only_store, point(), logs.path());
  ASSERT_TRUE(on_disk.wait_mounted()) << on_disk.log();
  refused = sh("printf more > NOTES.DO");
  EXPECT_NE(refused.err.find("Read-only file system"), std::string::npos) << refused.err;
  refused = sh("rm NOTES.DO");
  EXPECT_NE(refused.err.find("Read-only file system"), std::string::npos) << refused.err;
  EXPECT_EQ(sh("cat NOTES.DO").out, "text");
}

// A store directory that the mount's user may not write: each change is
// EACCES, reading goes on. The mount and the programs run as nobody (a
// mount lets only its own user in).
TEST_F(MountEndToEnd, AStoreThisUserMayNotWriteIsPermissionDenied) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run the mount as another user";
  }
  struct stat device {};
  if (::stat("/dev/fuse", &device) != 0 || (device.st_mode & (S_IROTH | S_IWOTH)) != (S_IROTH | S_IWOTH)) {
    GTEST_SKIP() << "/dev/fuse may be opened by root only here, so no other user can mount";
  }
  ASSERT_EQ(run_program(program_path("crate-store"), {"put", "-", "NOTES.DO"}, store(), "text").status, 0);
  ASSERT_EQ(mount->stop(), 0);
  TemporaryDirectory place;
  const fs::path point = place.path() / "folder";
  fs::create_directory(point);
  ASSERT_EQ(::chmod(place.path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(point.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(store().c_str(), 0755), 0);
  const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  MountProcess theirs(store(), point, logs.path(), {}, as_nobody);
  ASSERT_TRUE(theirs.wait_mounted()) << theirs.log();
  const auto run_as_nobody = [&](const std::string& command) {
    std::vector<std::string> words(as_nobody.begin() + 1, as_nobody.end());
    words.insert(words.end(), {"/bin/sh", "-c", "cd " + quoted(point) + " && " + command});
    return run_program(as_nobody.front(), words, place.path());  // root may not enter the folder
  };
  EXPECT_EQ(run_as_nobody("cat NOTES.DO").out, "text");
  for (const std::string command : {"printf more > NOTES.DO", "printf new > NEW.DO", "rm NOTES.DO", "mkdir NEW.SD"}) {
    SCOPED_TRACE(command);
    const ProgramRun refused = run_as_nobody(command);
    EXPECT_NE(refused.err.find("Permission denied"), std::string::npos) << refused.err;
  }
  EXPECT_NE(theirs.log().find("may not write the store directory"), std::string::npos) << theirs.log();
  EXPECT_EQ(stored("NOTES.DO"), "text");
  EXPECT_EQ(theirs.stop(), 0);
}

// The servers save and kill over the line while programs write in the
// folder: every change takes the store lock, so none is lost.
TEST_F(MountEndToEnd, AServerAndTheFolderChangeTheStoreAtOnce) {
  ServerProcess server("crate3-com1", store());  // the CTRL.MDM of init: 9600 bit/s, direct
  ASSERT_TRUE(server.wait_for_link()) << server.screen();
  constexpr int ROUNDS = 8;
  std::thread line([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      write_file(store() / "line.txt", "over the line " + std::to_string(i));
      const ProgramRun saved = m100(store(), {"save", "line.txt", "L" + std::to_string(i) + ".DO"});
      EXPECT_EQ(saved.status, 0) << saved.err;
    }
  });
  for (int i = 0; i < ROUNDS; ++i) {
    const ProgramRun written = sh("printf 'in the folder " + std::to_string(i) + "' > F" + std::to_string(i) + ".DO");
    EXPECT_EQ(written.status, 0) << written.err;
  }
  line.join();
  const std::set<std::string> names = listed_names(store());
  for (int i = 0; i < ROUNDS; ++i) {
    EXPECT_EQ(names.count("L" + std::to_string(i) + ".DO"), 1u) << i;
    EXPECT_EQ(names.count("F" + std::to_string(i) + ".DO"), 1u) << i;
    EXPECT_EQ(stored("F" + std::to_string(i) + ".DO"), "in the folder " + std::to_string(i));
    EXPECT_EQ(stored("L" + std::to_string(i) + ".DO"), "over the line " + std::to_string(i));
  }
  EXPECT_TRUE(store_sound());
}

// The folder shows what a server did once the kernel's copy of a name and
// its size (half a second) has gone stale, well within a second.
TEST_F(MountEndToEnd, WhatAServerChangesShowsInTheFolderWithinASecond) {
  ServerProcess server("crate3-com1", store());  // the CTRL.MDM of init: 9600 bit/s, direct
  ASSERT_TRUE(server.wait_for_link()) << server.screen();
  EXPECT_EQ(sh("ls").out, "");
  write_file(store() / "a.txt", "short");
  ASSERT_EQ(m100(store(), {"save", "a.txt", "A.DO"}).status, 0);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(sh("ls -l | awk 'NR > 1 { print $5, $9 }'").out, "5 A.DO\n");
  write_file(store() / "a.txt", "a longer text");
  ASSERT_EQ(m100(store(), {"save", "a.txt", "A.DO"}).status, 0);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(sh("ls -l | awk 'NR > 1 { print $5, $9 }'").out, "13 A.DO\n");
  EXPECT_EQ(sh("cat A.DO").out, "a longer text");
  ASSERT_EQ(m100(store(), {"kill", "A.DO"}).status, 0);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(sh("ls").out, "");
}

// A writer killed in the middle of a save stores nothing; the mount killed
// in the middle of a write leaves the store whole and its mount point to
// fusermount3 -u.
TEST_F(MountEndToEnd, KillsInTheMiddleOfAWrite) {
  ASSERT_EQ(sh("printf 'the old text' > NOTES.DO").status, 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    const int file = ::open((point() / "NOTES.DO").c_str(), O_WRONLY | O_TRUNC);
    if (file < 0 || ::write(file, "half", 4) != 4) ::_exit(1);
    ::raise(SIGKILL);  // the kernel closes the file on the way out
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(stored("NOTES.DO"), "the old text");
  EXPECT_NE(mount->log().find("ended by a signal"), std::string::npos) << mount->log();

  const int file = ::open((point() / "NOTES.DO").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "half", 4), 4);
  mount->kill_now();
  EXPECT_LT(::write(file, " more", 5), 0);
  ::close(file);
  EXPECT_EQ(stored("NOTES.DO"), "the old text");
  EXPECT_TRUE(store_sound());
  EXPECT_TRUE(is_mount_point(point()));
  const ProgramRun unmounted = shell("/", "fusermount3 -u " + quoted(point()));
  EXPECT_EQ(unmounted.status, 0) << unmounted.err;
  EXPECT_FALSE(is_mount_point(point()));
}

TEST_F(MountEndToEnd, UmountAndSigtermEndItCleanly) {
  ASSERT_EQ(sh("printf x > A.DO").status, 0);
  const ProgramRun unmounted = tool({"umount", point().string()});
  EXPECT_EQ(unmounted.status, 0) << unmounted.err;
  EXPECT_EQ(mount->wait_exit(), 0) << mount->log();
  EXPECT_FALSE(is_mount_point(point()));
  start_mount();
  EXPECT_EQ(mount->stop(), 0) << mount->log();
  EXPECT_FALSE(is_mount_point(point()));
  // Without -f it goes to the background once mounted.
  const ProgramRun background = tool({"mount", point().string()});
  EXPECT_EQ(background.status, 0) << background.err;
  EXPECT_TRUE(is_mount_point(point()));
  EXPECT_EQ(sh("cat A.DO").out, "x");
  EXPECT_EQ(tool({"umount", point().string()}).status, 0);
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (is_mount_point(point()) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(is_mount_point(point()));
  const ProgramRun not_mounted = tool({"umount", point().string()});
  EXPECT_EQ(not_mounted.status, 1);
}

// A signal that ends the mount and comes before its handler is in place
// (just after the mount appears, a quick Ctrl-C) is held until then and
// taken by it: the store is unmounted and the program ends cleanly, never
// leaving a dead mount ("Transport endpoint is not connected").
TEST_F(MountEndToEnd, AnEndingSignalBeforeTheHandlerIsInPlaceStillUnmounts) {
  ASSERT_EQ(mount->stop(), 0);
  for (const int ending : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(ending));
    MountProcess early(store(), point(), logs.path(), {}, {}, ending);
    EXPECT_EQ(early.wait_exit(), 0) << early.log();
    EXPECT_NE(early.log().find("is unmounted from"), std::string::npos) << early.log();
    EXPECT_FALSE(is_mount_point(point()));
    EXPECT_TRUE(fs::is_empty(point())) << "the point is an ordinary directory again";
  }
}

}  // namespace
}  // namespace crate::e2e
