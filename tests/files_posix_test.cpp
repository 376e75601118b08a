// Host files by DOS name in a real temporary directory: matching without
// regard to case, upper-case creation, replacement only at a good close,
// drive prefixes, the handle table, the names that are refused, and the
// temporary files of dead processes cleared away.
#include "platform/files_posix.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fakes/dead_pid.h"
#include "fakes/temp_cwd.h"
#include "fakes/unprivileged.h"
#include "fakes/bytes.h"

namespace crate {
namespace {

namespace fs = std::filesystem;
using fakes::dead_pid;
using fakes::TempCwd;

using fakes::bytes_of;

class FilesPosixTest : public ::testing::Test {
 protected:
  // The entries of a directory, sorted: exact host names.
  static std::vector<std::string> entries(const fs::path& directory = ".") {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Reads a whole file through PosixFiles; "(no file)" when it cannot be opened.
  std::string read_all(std::string_view dos_name) {
    const FileHandle file = files_.open_read(dos_name);
    if (file == NO_FILE) return "(no file)";
    std::string text;
    std::array<std::uint8_t, 4> chunk{};
    for (int n; (n = files_.read(file, chunk)) > 0;) text.append(chunk.begin(), chunk.begin() + n);
    EXPECT_EQ(files_.close(file), 0);
    return text;
  }
  // Creates a file through PosixFiles and gives the close's result.
  int write_all(std::string_view dos_name, std::string_view text) {
    const FileHandle file = files_.create(dos_name);
    if (file == NO_FILE) return -2;
    EXPECT_EQ(files_.write(file, bytes_of(text)), static_cast<int>(text.size()));
    return files_.close(file);
  }

  TempCwd cwd_;
  PosixFiles files_;
};

TEST_F(FilesPosixTest, ExistingFilesMatchWithoutRegardToCase) {
  const std::string bytes("lower\x1a\r\n\x00\xff", 10);
  TempCwd::write_file("file01.dsk", bytes);
  EXPECT_EQ(read_all("FILE01.DSK"), bytes) << "bytes pass unchanged";
  EXPECT_EQ(read_all("File01.Dsk"), read_all("FILE01.DSK"));
  EXPECT_EQ(read_all("FILE02.DSK"), "(no file)");
}

TEST_F(FilesPosixTest, ExactUpperCaseNameWinsOverOtherCases) {
  TempCwd::write_file("ctrl.mdm", "lower");
  TempCwd::write_file("CTRL.MDM", "upper");
  EXPECT_EQ(read_all("ctrl.mdm"), "upper");
}

TEST_F(FilesPosixTest, NewFilesAreCreatedInUpperCase) {
  EXPECT_EQ(write_all("diryA.dsk", "new"), 0);
  EXPECT_EQ(entries(), std::vector<std::string>{"DIRYA.DSK"});
  EXPECT_EQ(TempCwd::read_file("DIRYA.DSK"), "new");
}

TEST_F(FilesPosixTest, ReplacingKeepsTheExistingHostName) {
  TempCwd::write_file("diry@.dsk", "old");
  EXPECT_EQ(write_all("DIRY@.DSK", "new"), 0);
  EXPECT_EQ(entries(), std::vector<std::string>{"diry@.dsk"});
  EXPECT_EQ(TempCwd::read_file("diry@.dsk"), "new");
}

TEST_F(FilesPosixTest, CreatedFileTakesThePlaceOfTheOldOneOnlyAtClose) {
  TempCwd::write_file("FILE01.DSK", "old");
  const FileHandle file = files_.create("FILE01.DSK");
  ASSERT_NE(file, NO_FILE);
  EXPECT_EQ(files_.write(file, bytes_of("new data")), 8);
  EXPECT_EQ(TempCwd::read_file("FILE01.DSK"), "old");
  EXPECT_EQ(files_.close(file), 0);
  EXPECT_EQ(TempCwd::read_file("FILE01.DSK"), "new data");
  EXPECT_EQ(entries(), std::vector<std::string>{"FILE01.DSK"}) << "no temporary file is left";
}

// The file that a close replaced stays open, without a name, until it is
// given up (or the object goes away), so that the close does not wait for
// its space to be freed. A file kept by a failed close is not held.
TEST_F(FilesPosixTest, ReplacedFileIsHeldUntilGivenUp) {
  const auto held = [] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = fs::read_symlink(entry.path(), error).string();
      if (target.find("FILE01.DSK (deleted)") != std::string::npos) ++count;
    }
    return count;
  };
  TempCwd::write_file("FILE01.DSK", "old");
  EXPECT_EQ(write_all("FILE01.DSK", "new"), 0);
  EXPECT_EQ(TempCwd::read_file("FILE01.DSK"), "new");
  EXPECT_EQ(held(), 1);
  files_.release_replaced();
  EXPECT_EQ(held(), 0);
  {
    PosixFiles other;
    const FileHandle file = other.create("FILE01.DSK");
    ASSERT_NE(file, NO_FILE);
    EXPECT_EQ(other.write(file, bytes_of("newer")), 5);
    EXPECT_EQ(other.close(file), 0);
    EXPECT_EQ(held(), 1);
  }
  EXPECT_EQ(held(), 0) << "given up when the object goes away";
  EXPECT_EQ(TempCwd::read_file("FILE01.DSK"), "newer");
}

TEST_F(FilesPosixTest, ShortWriteLeavesTheOldFile) {
  TempCwd::write_file("FILE01.DSK", "old");
  const FileHandle file = files_.create("FILE01.DSK");
  ASSERT_NE(file, NO_FILE);
  // A file size limit stands in for a full disk.
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int written = files_.write(file, bytes_of("too long for it"));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_EQ(written, 4);
  EXPECT_EQ(files_.write(file, bytes_of("more")), 4) << "later writes go on";
  EXPECT_EQ(files_.close(file), -1);
  EXPECT_EQ(TempCwd::read_file("FILE01.DSK"), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"FILE01.DSK"});
}

// The mode of a host file as four octal digits.
std::string mode_of(const char* name) {
  struct stat status {};
  if (::stat(name, &status) != 0) return "(none)";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return text;
}

// The rename of a created file needs only the directory's permission; a file
// that the user may not write is still never replaced, and a replacement
// keeps the old permission bits exactly (the umask would narrow them).
TEST_F(FilesPosixTest, OnlyFilesTheUserMayWriteAreReplaced) {
  struct Case {
    const char* name;
    int mode;  // -1: no such file
    bool replaced;
    const char* mode_after;
  };
  const Case cases[] =
      {
          {"READONLY.TXT", 0444, false, "0444"}, {"NOACCESS.DSK", 0, false, "0000"},
          {"SHARED.TXT", 0666, true, "0666"},    {"OTHERS.TXT", 0606, true, "0606"},
          {"SETUID.TXT", 04666, true, "0666"},  // set-user-ID is not carried over to new contents
          {"NEW.TXT", -1, true, "0644"},        // the umask's mode
      };
  for (const Case& c : cases) {
    if (c.mode < 0) continue;
    TempCwd::write_file(c.name, "old");
    fs::permissions(c.name, static_cast<fs::perms>(c.mode));
  }
  const std::optional<std::string> report = fakes::run_unprivileged([&] {
    ::umask(022);
    PosixFiles files;
    std::string text;
    for (const Case& c : cases) {
      const FileHandle file = files.create(c.name);
      const bool written = file != NO_FILE && files.write(file, bytes_of("new")) == 3 && files.close(file) == 0;
      text += std::string(c.name) + (written ? " replaced " : " refused ") + mode_of(c.name) + "\n";
    }
    return text;
  });
  if (!report) GTEST_SKIP() << "no unprivileged user to run as (root may write every file)";
  std::string expected;
  for (const Case& c : cases) {
    expected += std::string(c.name) + (c.replaced ? " replaced " : " refused ") + c.mode_after + "\n";
    fs::permissions(c.name, fs::perms::owner_read);
    EXPECT_EQ(TempCwd::read_file(c.name), c.replaced ? "new" : "old") << c.name;
  }
  EXPECT_EQ(*report, expected);
  EXPECT_EQ(entries().size(), std::size(cases)) << "no temporary file is left";
}

TEST_F(FilesPosixTest, FileLeftOpenAtTheEndIsDropped) {
  TempCwd::write_file("FILE01.DSK", "old");
  {
    PosixFiles files;
    const FileHandle file = files.create("FILE01.DSK");
    ASSERT_NE(file, NO_FILE);
    EXPECT_EQ(files.write(file, bytes_of("half")), 4);
  }
  EXPECT_EQ(TempCwd::read_file("FILE01.DSK"), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"FILE01.DSK"});
}

TEST_F(FilesPosixTest, DrivePrefixLeadsThroughTheDriveEntry) {
  fs::create_directory("floppy");
  fs::create_directory_symlink("floppy", "B:");
  EXPECT_EQ(write_all("B:out.txt", "on B"), 0);
  EXPECT_EQ(entries("floppy"), std::vector<std::string>{"OUT.TXT"});
  EXPECT_EQ(read_all("b:OUT.TXT"), "on B");
  EXPECT_EQ(read_all("OUT.TXT"), "(no file)") << "not in the current directory";
  EXPECT_EQ(write_all("C:OUT.TXT", "x"), -2) << "drive C is not ready";
  EXPECT_EQ(files_.remove("B:OUT.TXT"), 0);
  EXPECT_TRUE(entries("floppy").empty());
}

TEST_F(FilesPosixTest, NamesThatWouldLeaveTheDirectoryAreRefused) {
  fs::create_directory("inner");
  fs::current_path("inner");
  TempCwd::write_file("../SECRET", "outside");
  fs::create_directory_symlink(".", "B:");
  for (const char* name :
       {"", "..", "../SECRET", "..\\SECRET", "/etc/passwd", "A/B", "B:C:OUT.TXT", "B:../SECRET", ".HIDDEN", "B:"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(files_.open_read(name), NO_FILE);
    EXPECT_EQ(files_.create(name), NO_FILE);
    EXPECT_EQ(files_.remove(name), -1);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"B:"});
  EXPECT_EQ(TempCwd::read_file("../SECRET"), "outside");
}

TEST_F(FilesPosixTest, DirectoriesAreNoFiles) {
  fs::create_directory("SUB");
  EXPECT_EQ(files_.open_read("SUB"), NO_FILE);
  EXPECT_EQ(files_.create("sub"), NO_FILE);
  EXPECT_EQ(files_.remove("SUB"), -1);
  EXPECT_TRUE(fs::is_directory("SUB"));
}

TEST_F(FilesPosixTest, RemoveMatchesWithoutRegardToCase) {
  TempCwd::write_file("file07.dsk", "x");
  EXPECT_EQ(files_.remove("FILE07.DSK"), 0);
  EXPECT_EQ(files_.remove("FILE07.DSK"), -1);
  EXPECT_TRUE(entries().empty());
}

TEST_F(FilesPosixTest, HandleTableIsBounded) {
  TempCwd::write_file("A", "a");
  std::vector<FileHandle> open;
  for (int i = 0; i < MAX_OPEN_FILES; ++i) open.push_back(files_.open_read("A"));
  EXPECT_EQ(std::count(open.begin(), open.end(), NO_FILE), 0);
  EXPECT_EQ(files_.open_read("A"), NO_FILE);
  EXPECT_EQ(files_.create("B"), NO_FILE);
  EXPECT_EQ(files_.close(open.back()), 0);
  EXPECT_NE(files_.open_read("A"), NO_FILE);
}

TEST_F(FilesPosixTest, WrongHandlesAreErrors) {
  TempCwd::write_file("A", "a");
  const FileHandle reading = files_.open_read("A");
  std::array<std::uint8_t, 1> byte{};
  EXPECT_EQ(files_.write(reading, bytes_of("x")), -1) << "opened for reading";
  const FileHandle writing = files_.create("B");
  EXPECT_EQ(files_.read(writing, byte), -1) << "opened for writing";
  for (const FileHandle bad : {NO_FILE, 0, 4, FIRST_FILE_HANDLE + MAX_OPEN_FILES, 1000}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(files_.read(bad, byte), -1);
    EXPECT_EQ(files_.close(bad), -1);
  }
  EXPECT_EQ(files_.close(reading), 0);
  EXPECT_EQ(files_.close(reading), -1) << "already closed";
  EXPECT_EQ(files_.close(writing), 0);
}

// Replaces every "PID" in the pattern by the number.
std::string with_pid(std::string pattern, pid_t pid) {
  for (std::size_t at; (at = pattern.find("PID")) != std::string::npos;) {
    pattern.replace(at, 3, std::to_string(pid));
  }
  return pattern;
}

// Creates the file in a child process that is killed before the close: the
// name of the temporary file it leaves ("" when the child did not get so far).
std::string killed_while_creating(std::string_view dos_name, const std::string& host_name) {
  const pid_t writer = ::fork();
  if (writer == 0) {
    PosixFiles files;
    const FileHandle file = files.create(dos_name);
    if (file == NO_FILE || files.write(file, bytes_of("half")) != 4) ::_exit(1);
    ::kill(::getpid(), SIGKILL);  // dies before the close
  }
  int status = 0;
  if (::waitpid(writer, &status, 0) != writer || !WIFSIGNALED(status)) return "";
  return "." + host_name + "." + std::to_string(writer) + ".1.tmp";
}

TEST_F(FilesPosixTest, KilledWriterLeavesATemporaryFileThatIsClearedAtStart) {
  TempCwd::write_file("FILE0A.DSK", "old");
  const std::string left = killed_while_creating("FILE0A.DSK", "FILE0A.DSK");
  ASSERT_EQ(entries(), (std::vector<std::string>{left, "FILE0A.DSK"}));

  EXPECT_EQ(remove_abandoned_temporaries(), 1);
  EXPECT_EQ(entries(), std::vector<std::string>{"FILE0A.DSK"});
  EXPECT_EQ(TempCwd::read_file("FILE0A.DSK"), "old");
  EXPECT_EQ(remove_abandoned_temporaries(), 0) << "nothing more to do";
}

TEST_F(FilesPosixTest, OnlyTemporaryFilesOfDeadProcessesAreRemoved) {
  const pid_t dead = dead_pid();
  struct Case {
    const char* name;  // "PID" stands for the dead process
    bool removed;
  };
  const Case cases[] = {
      {".FILE0A.DSK.PID.1.tmp", true},
      {".file0a.dsk.PID.12.tmp", true},  // a host name matched without regard to case
      {".README.PID.3.tmp", true},       // no extension
      {".X.123.PID.4294967295.tmp", true},
      {"FILE0A.DSK.PID.1.tmp", false},  // not hidden
      {".FILE0A.DSK.PID.1.TMP", false},
      {".FILE0A.DSK.PID.1.tmp~", false},
      {".FILE0A.DSK.PID.tmp", false},     // no counter
      {".FILE0A.DSK.PID.0.tmp", true},    // the counter came round
      {".FILE0A.DSK.PID.01.tmp", false},  // never written with a leading zero
      {".FILE0A.DSK.0PID.1.tmp", false},
      {".FILE0A.DSK.-PID.1.tmp", false},
      {".FILE0A.DSK.PID.4294967296.tmp", false},
      {".FILE0A.DSK.4294967296.1.tmp", false},  // no pid
      {".FILE0A.DSK.0.1.tmp", false},
      {".FILE0A.DSK.99999999999.1.tmp", false},
      {".LONGNAMED.DSK.PID.1.tmp", false},  // not 8.3
      {".A.B.C.PID.1.tmp", false},
      {"..PID.1.tmp", false},
      {".PID.1.tmp", false},
      {".tmp", false},
      {".COM1.owner", false},
      {".COM1.owner.tmp", false},
      {".NOTES.TXT.1.1.tmp", false},  // process 1 always runs
  };
  for (const Case& c : cases) TempCwd::write_file(with_pid(c.name, dead), "x");
  const std::string own = with_pid(".FILE0B.DSK.PID.1.tmp", ::getpid());
  TempCwd::write_file(own, "being written");
  fs::create_directory(with_pid(".DIR.PID.1.tmp", dead));
  fs::create_symlink("FILE0A.DSK", with_pid(".LINK.PID.1.tmp", dead));

  EXPECT_EQ(remove_abandoned_temporaries(), 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(with_pid(c.name, dead)), !c.removed);
  }
  EXPECT_EQ(TempCwd::read_file(own), "being written") << "a running process's file stays";
  EXPECT_TRUE(fs::is_directory(with_pid(".DIR.PID.1.tmp", dead)));
  EXPECT_TRUE(fs::is_symlink(with_pid(".LINK.PID.1.tmp", dead)));
}

// A temporary file left by a writer that was killed (a copy out to a drive,
// a save into the store) goes at the next write into its directory, whoever
// writes; a running process's temporary file there stays.
TEST_F(FilesPosixTest, AWriteIntoADirectoryClearsTheTemporariesOfDeadWriters) {
  fs::create_directory("floppy");
  fs::create_directory_symlink("floppy", "B:");
  struct Case {
    const char* killed;  // the file that the killed writer created
    const char* host_name;
    const char* directory;
    const char* next;  // then written by this process
  };
  const Case cases[] = {
      {"B:OUT.TXT", "OUT.TXT", "floppy", "B:OTHER.TXT"},
      {"FILE0A.DSK", "FILE0A.DSK", ".", "FILE0B.DSK"},
  };
  const std::string running = ".NOTES.TXT.1.1.tmp";  // process 1 always runs
  for (const Case& c : cases) {
    SCOPED_TRACE(c.killed);
    TempCwd::write_file(fs::path(c.directory) / running, "being written");
    const std::string left = killed_while_creating(c.killed, c.host_name);
    ASSERT_TRUE(fs::exists(fs::path(c.directory) / left));
    ASSERT_EQ(write_all(c.next, "next"), 0);
    EXPECT_FALSE(fs::exists(fs::path(c.directory) / left));
    EXPECT_TRUE(fs::exists(fs::path(c.directory) / running));
    EXPECT_FALSE(fs::exists(fs::path(c.directory) / c.host_name)) << "the killed write never lands";
  }
}

TEST_F(FilesPosixTest, AbandonedTemporariesOfADrive) {
  fs::create_directory("floppy");
  fs::create_directory_symlink("floppy", "B:");
  const std::string name = with_pid(".OUT.TXT.PID.1.tmp", dead_pid());
  TempCwd::write_file("floppy/" + name, "x");
  TempCwd::write_file(name, "x");
  EXPECT_EQ(remove_abandoned_temporaries(2), 1);
  EXPECT_TRUE(entries("floppy").empty());
  EXPECT_TRUE(fs::exists(name)) << "only the drive's directory";
  EXPECT_EQ(remove_abandoned_temporaries(3), -1) << "drive C is not ready";
}

// A name that is a symbolic link is followed: the file it leads to is
// replaced, beside it and as whole as one in the directory (a store file
// kept elsewhere too), and the link stays. A link that leads nowhere gets
// the file it names; one that leads to a device or a FIFO is refused and
// what it leads to never opened.
TEST_F(FilesPosixTest, ALinkIsFollowedToTheFileItLeadsTo) {
  fs::create_directory("elsewhere");
  TempCwd::write_file("elsewhere/FILE0A.DSK", "old");
  fs::create_symlink("elsewhere/FILE0A.DSK", "FILE0A.DSK");
  fs::create_symlink("elsewhere/new.txt", "DANGLING.TXT");
  ASSERT_EQ(::mkfifo("elsewhere/fifo", 0600), 0);
  fs::create_symlink("elsewhere/fifo", "FIFO.TXT");
  fs::create_symlink("/dev/null", "NULL.TXT");
  EXPECT_EQ(write_all("FILE0A.DSK", "new"), 0);
  EXPECT_EQ(write_all("dangling.txt", "made"), 0);
  EXPECT_EQ(write_all("FIFO.TXT", "x"), -2);
  EXPECT_EQ(write_all("NULL.TXT", "x"), -2);
  for (const char* link : {"FILE0A.DSK", "DANGLING.TXT", "FIFO.TXT", "NULL.TXT"}) {
    EXPECT_TRUE(fs::is_symlink(link)) << link;
  }
  EXPECT_EQ(TempCwd::read_file("elsewhere/FILE0A.DSK"), "new");
  EXPECT_EQ(TempCwd::read_file("elsewhere/new.txt"), "made");
  EXPECT_EQ(read_all("FILE0A.DSK"), "new");
  EXPECT_TRUE(fs::is_fifo("elsewhere/fifo"));
  EXPECT_EQ(entries("elsewhere"), (std::vector<std::string>{"FILE0A.DSK", "fifo", "new.txt"}));
  EXPECT_EQ(entries(), (std::vector<std::string>{"DANGLING.TXT", "FIFO.TXT", "FILE0A.DSK", "NULL.TXT", "elsewhere"}));

  // A writer killed while it replaced the file behind the link left its
  // temporary file beside that file; the next write through the link
  // clears it.
  const std::string left = killed_while_creating("FILE0A.DSK", "FILE0A.DSK");
  ASSERT_TRUE(fs::exists("elsewhere/" + left));
  EXPECT_EQ(write_all("FILE0A.DSK", "again"), 0);
  EXPECT_EQ(entries("elsewhere"), (std::vector<std::string>{"FILE0A.DSK", "fifo", "new.txt"}));
}

// Where a created file would land in the current directory, for the
// utility's guard of the store's files: its own name on the default drive
// and on a drive that leads back here, the name a link leads to here.
TEST_F(FilesPosixTest, TheNameACreatedFileWouldHaveInTheCurrentDirectory) {
  fs::create_directory("floppy");
  fs::create_directory_symlink("floppy", "B:");
  fs::create_directory_symlink(".", "D:");
  fs::create_symlink("DIRY0.DSK", "GOOD.TXT");
  fs::create_symlink("../diry0.dsk", "floppy/BACK.TXT");
  fs::create_symlink("OTHER.TXT", "floppy/AWAY.TXT");
  struct Case {
    const char* dos_name;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"NOTES.TXT", "NOTES.TXT"},  {"good.txt", "DIRY0.DSK"},    {"D:FILE0A.DSK", "FILE0A.DSK"},
      {"B:BACK.TXT", "diry0.dsk"}, {"B:AWAY.TXT", std::nullopt}, {"B:NEW.TXT", std::nullopt},
      {"C:NEW.TXT", std::nullopt},  // drive C is not ready
      {"../X", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_name);
    EXPECT_EQ(files_.name_in_current_directory(c.dos_name), c.name);
  }
}

}  // namespace
}  // namespace crate
