// Whole host files by path: read back as written, larger than one chunk of
// reading, and paths that cannot be read give an error, never an abort. A
// write goes where cp's would: through symbolic links, into a device or a
// FIFO as it is, and a regular file is replaced whole.
#include "platform/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/temp_cwd.h"
#include "fakes/unprivileged.h"

namespace crate {
namespace {

TEST(HostFileTest, FileReadsBackAsWritten) {
  fakes::TempCwd cwd;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{29500}, std::size_t{70001}}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    std::string error;
    ASSERT_EQ(write_host_file("file", bytes, error), 0) << error;
    std::vector<std::uint8_t> back{1, 2, 3};
    ASSERT_EQ(read_host_file("file", back, error), 0) << error;
    EXPECT_EQ(back, bytes);
  }
}

TEST(HostFileTest, UnreadablePathIsAnError) {
  fakes::TempCwd cwd;
  std::filesystem::create_directory("folder");
  struct Case {
    const char* path;
    const char* error;
  };
  const Case cases[] = {
      {"absent", "cannot open absent: No such file or directory"},
      {"bell\a", "cannot open bell\\x07: No such file or directory"},  // escaped for the terminal
      {"folder", "cannot read folder: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::uint8_t> bytes{1, 2, 3};
    std::string error;
    EXPECT_EQ(read_host_file(c.path, bytes, error), -1);
    EXPECT_EQ(error, c.error);
  }
}

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The entries of a directory, sorted.
std::vector<std::string> entries(const fs::path& directory = ".") {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A symbolic link is followed and the file it leads to replaced, wherever
// it is (the temporary file beside it, so that nothing is left anywhere);
// the link stays a link. A link that leads nowhere gets the file it names.
TEST(HostFileTest, ASymbolicLinkIsFollowedToTheFileItLeadsTo) {
  fakes::TempCwd cwd;
  fs::create_directories("far/away");
  fakes::TempCwd::write_file("far/away/target.txt", "old");
  fs::create_symlink("far/away/target.txt", "direct");
  fs::create_symlink("../far/away/target.txt", "far/relative");  // taken from the link's own directory
  fs::create_symlink("far/relative", "chain");
  fs::create_symlink((cwd.path() / "far/away/new.txt").string(), "dangling");
  struct Case {
    const char* link;
    const char* target;
  };
  for (const Case c : {Case{"direct", "far/away/target.txt"}, Case{"chain", "far/away/target.txt"},
                       Case{"dangling", "far/away/new.txt"}}) {
    SCOPED_TRACE(c.link);
    const std::string text = std::string("through ") + c.link;
    std::string error;
    ASSERT_EQ(write_host_file(c.link, bytes_of(text), error), 0) << error;
    EXPECT_TRUE(fs::is_symlink(c.link)) << "the link stays a link";
    EXPECT_EQ(fakes::TempCwd::read_file(c.target), text);
    EXPECT_EQ(fs::equivalent(host_file_target(c.link), c.target), true) << host_file_target(c.link);
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"chain", "dangling", "direct", "far"}));
  EXPECT_EQ(entries("far/away"), (std::vector<std::string>{"new.txt", "target.txt"})) << "no temporary file is left";
  EXPECT_EQ(host_file_target("plain.txt"), "plain.txt");
  EXPECT_EQ(host_file_target("-"), "-");
}

TEST(HostFileTest, ALinkThatCannotBeFollowedIsAnError) {
  fakes::TempCwd cwd;
  fs::create_symlink("loop-b", "loop-a");
  fs::create_symlink("loop-a", "loop-b");
  fs::create_symlink("no/such/dir/file", "nowhere");
  fs::create_directory("folder");
  fs::create_symlink("folder/..", "up");
  struct Case {
    const char* path;
    const char* error;
  };
  const Case cases[] = {
      {"loop-a", "cannot create loop-a: Too many levels of symbolic links"},
      {"nowhere", "cannot create nowhere: No such file or directory"},
      {"up", "cannot create up: Is a directory"},
      {"folder", "cannot create folder: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(write_host_file(c.path, bytes_of("x"), error), -1);
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "loop-a", "loop-b", "nowhere", "up"}));
  EXPECT_TRUE(fs::is_empty("folder"));
}

// A FIFO is written into as it is, for the reader at its other end (here
// already there, so that the write's open does not wait for one).
TEST(HostFileTest, AFifoIsWrittenIntoAsItIs) {
  fakes::TempCwd cwd;
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  const int reader = ::open("fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string error;
  EXPECT_EQ(write_host_file("fifo", bytes_of("down the pipe"), error), 0) << error;
  std::array<char, 64> buffer{};
  const ssize_t count = ::read(reader, buffer.data(), buffer.size());
  ::close(reader);
  EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(std::max<ssize_t>(count, 0))), "down the pipe");
  EXPECT_TRUE(fs::is_fifo("fifo"));
  EXPECT_EQ(entries(), std::vector<std::string>{"fifo"});
}

// A link into /proc names an open file, not a path to follow: a regular
// file reached so (what /dev/stdout leads to under `>> log`) is written
// into at its end, never replaced, and the link stays.
TEST(HostFileTest, AnOpenFileReachedThroughProcIsWrittenAtItsEnd) {
  fakes::TempCwd cwd;
  fakes::TempCwd::write_file("log.txt", "first\n");
  struct stat before {};
  ASSERT_EQ(::stat("log.txt", &before), 0);
  const int log = ::open("log.txt", O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(log, 0);
  fs::create_symlink("/proc/self/fd/" + std::to_string(log), "output");
  std::string error;
  EXPECT_EQ(write_host_file("output", bytes_of("second\n"), error), 0) << error;
  ::close(log);
  EXPECT_EQ(fakes::TempCwd::read_file("log.txt"), "first\nsecond\n");
  struct stat after {};
  ASSERT_EQ(::stat("log.txt", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a replacement";
  EXPECT_TRUE(fs::is_symlink("output"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"log.txt", "output"}));
}

// True when the path is the character device major:minor.
bool is_device(const char* path, unsigned major_number, unsigned minor_number) {
  struct stat status {};
  return ::stat(path, &status) == 0 && S_ISCHR(status.st_mode) && major(status.st_rdev) == major_number &&
         minor(status.st_rdev) == minor_number;
}

// A device is written into as it is, and a short write there is an error:
// copies of /dev/null (1:3) and /dev/full (1:7) made here, and /dev/full
// itself, which must stay the device it is.
TEST(HostFileTest, ADeviceIsWrittenIntoAndAShortWriteReported) {
  fakes::TempCwd cwd;
  const bool made =
      ::mknod("null", S_IFCHR | 0666, makedev(1, 3)) == 0 && ::mknod("full", S_IFCHR | 0666, makedev(1, 7)) == 0;
  bool copies_kept = false;
  if (made) {
    std::string error;
    EXPECT_EQ(write_host_file("null", bytes_of("gone"), error), 0) << error;
    EXPECT_EQ(write_host_file("full", bytes_of("no room"), error), -1);
    EXPECT_EQ(error, "cannot write full: No space left on device");
    copies_kept = is_device("null", 1, 3) && is_device("full", 1, 7);
    EXPECT_TRUE(copies_kept) << "the devices stay devices";
    EXPECT_EQ(entries(), (std::vector<std::string>{"full", "null"}));
  }
  // Root may replace /dev/full itself: only once the copy here has shown
  // that it would not be.
  if (!copies_kept && ::geteuid() == 0) {
    GTEST_SKIP() << "no copies of the devices here (mknod refused, or they were not kept): /dev/full itself is not "
                    "tried as root";
  }
  ASSERT_TRUE(is_device("/dev/full", 1, 7));
  std::string error;
  EXPECT_EQ(write_host_file("/dev/full", bytes_of("no room"), error), -1);
  EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
  EXPECT_TRUE(is_device("/dev/full", 1, 7));
  if (!made) GTEST_SKIP() << "mknod refused here: only /dev/full itself was tried";
}

// A regular file is replaced whole: it keeps its permission bits, and one
// that the user may not write is left as it is (the rename would need only
// the directory's permission).
TEST(HostFileTest, ARegularFileIsReplacedOnlyWhenTheUserMayWriteIt) {
  fakes::TempCwd cwd;
  fakes::TempCwd::write_file("shared.txt", "old");
  fakes::TempCwd::write_file("locked.txt", "old");
  fs::permissions("shared.txt", static_cast<fs::perms>(0606));
  fs::permissions("locked.txt", static_cast<fs::perms>(0444));
  const std::optional<std::string> report = fakes::run_unprivileged([] {
    std::string text;
    for (const char* name : {"shared.txt", "locked.txt"}) {
      std::string error;
      text += write_host_file(name, bytes_of("new"), error) == 0 ? std::string(name) + " written\n" : error + "\n";
    }
    return text;
  });
  if (!report) GTEST_SKIP() << "no unprivileged user to run as (root may write every file)";
  EXPECT_EQ(*report, "shared.txt written\ncannot create locked.txt: Permission denied\n");
  EXPECT_EQ(fs::status("shared.txt").permissions(), static_cast<fs::perms>(0606));
  fs::permissions("locked.txt", fs::perms::owner_all);
  EXPECT_EQ(fakes::TempCwd::read_file("shared.txt"), "new");
  EXPECT_EQ(fakes::TempCwd::read_file("locked.txt"), "old");
  EXPECT_EQ(entries(), (std::vector<std::string>{"locked.txt", "shared.txt"}));
}

}  // namespace
}  // namespace crate
