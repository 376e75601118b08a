// The ports COM1 and COM2 in a temporary directory: the published link with
// its owner record, removed with the line and on a signal; stale links
// (dangling, or left by a killed server); a second server refused while a
// client may attach; and a COM entry that leads to a device.
#include "platform/com_link_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "fakes/dead_pid.h"
#include "fakes/temp_cwd.h"
#include "platform/serial_line_posix.h"
#include "serial_line_test_support.h"

namespace crate {
namespace {

namespace fs = std::filesystem;
using fakes::dead_pid;
using fakes::TempCwd;
using serial_line_test::bytes_of;
using serial_line_test::GENEROUS;
using serial_line_test::OtherEnd;
using serial_line_test::OtherTerminal;
using std::chrono::milliseconds;

class ComLinkPosixTest : public serial_line_test::PortTest {};
class ComEntryTest : public serial_line_test::DeviceEntryTest {};

// The owner record as a server writes it beside its link.
std::string owner_record(pid_t pid, const std::string& device) { return std::to_string(pid) + "\n" + device + "\n"; }

// A server in a child process on COM1 of the current directory, stopped by
// the signal given.
class ServerProcess {
 public:
  ServerProcess() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      std::string error, shown;
      auto line = open_serial_port(1, error, shown);
      if (line == nullptr) ::_exit(1);
      if (::write(ready[1], "r", 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    started_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~ServerProcess() { stop(SIGKILL); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  bool started() const { return started_; }
  pid_t pid() const { return pid_; }
  // Sends the signal and waits for the end: the signal that ended it, or 0.
  int stop(int signal_number) {
    if (pid_ <= 0) return 0;
    ::kill(pid_, signal_number);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

TEST_F(ComLinkPosixTest, PseudoTerminalIsPublishedAsComLink) {
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  const std::string target = link_target("COM1");
  EXPECT_EQ(target.rfind("/dev/pts/", 0), 0u) << target;
  EXPECT_EQ(shown_, target + ", a pseudo-terminal (attach at ./COM1)");
  OtherEnd m100("COM1");
  ASSERT_TRUE(m100.is_open());

  line->write(bytes_of("\x01# S~* @-#Y3\r"));
  EXPECT_EQ(m100.receive(13), "\x01# S~* @-#Y3\r");
  m100.send("\xc1\x42\xff");
  EXPECT_EQ(received(*line, 3), "\x41\x42\x7f") << "masked to 7 bits";
  EXPECT_FALSE(line->read_byte(milliseconds{0}).has_value());
  EXPECT_TRUE(line->modem_status().dsr && line->modem_status().cts) << "no modem lines: both on";
}

TEST_F(ComLinkPosixTest, LinkIsRemovedWithTheLine) {
  open_com1().reset();
  EXPECT_FALSE(fs::is_symlink("COM1"));
  EXPECT_FALSE(fs::exists(".COM1.owner"));
  EXPECT_TRUE(fs::is_empty(".")) << "nothing is left behind";
}

TEST_F(ComLinkPosixTest, OwnerRecordIsWrittenBesideTheLink) {
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  // The server's process number, then the link's target, each on a line.
  EXPECT_EQ(TempCwd::read_file(".COM1.owner"), owner_record(::getpid(), link_target("COM1")));
  EXPECT_FALSE(fs::exists(".COM1.owner.tmp"));
}

TEST_F(ComLinkPosixTest, LinkAndRecordAreRemovedOnASignal) {
  struct sigaction action {};
  ::sigaction(SIGTERM, nullptr, &action);
  if (action.sa_handler == SIG_IGN) GTEST_SKIP() << "SIGTERM is ignored here, and stays so";
  ServerProcess server;
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(fs::is_symlink("COM1"));
  EXPECT_EQ(server.stop(SIGTERM), SIGTERM) << "ends as the signal would end it";
  EXPECT_FALSE(fs::is_symlink("COM1"));
  EXPECT_FALSE(fs::exists(".COM1.owner"));
}

TEST_F(ComLinkPosixTest, KilledServerCanBeStartedAgain) {
  ServerProcess killed;
  ASSERT_TRUE(killed.started());
  const pid_t killed_pid = killed.pid();
  ASSERT_EQ(killed.stop(SIGKILL), SIGKILL);
  ASSERT_EQ(TempCwd::read_file(".COM1.owner"), owner_record(killed_pid, link_target("COM1")))
      << "a killed server leaves its link and record";
  const OtherTerminal next;  // often takes the killed server's terminal number
  ASSERT_FALSE(next.path().empty());

  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  EXPECT_NE(link_target("COM1"), next.path());
  EXPECT_EQ(TempCwd::read_file(".COM1.owner"), owner_record(::getpid(), link_target("COM1")));
  EXPECT_TRUE(next.left_alone()) << "the other terminal is left alone";
}

// The new link takes the killed server's place in one rename: a client that
// looks for COM1 all the while the new server starts never finds none (a
// few rounds, as the gap of a removal and a new link is short).
TEST_F(ComLinkPosixTest, KilledServersLinkIsReplacedWithoutAGap) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ServerProcess killed;
    ASSERT_TRUE(killed.started());
    ASSERT_EQ(killed.stop(SIGKILL), SIGKILL);
    std::atomic<bool> done{false};
    std::atomic<int> looks{0};
    std::atomic<int> missing{0};
    std::thread client([&] {
      while (!done.load()) {
        struct stat status {};
        if (::lstat("COM1", &status) != 0) missing.fetch_add(1);
        looks.fetch_add(1);
      }
    });
    while (looks.load() < 100) std::this_thread::yield();
    auto line = open_com1();
    done.store(true);
    client.join();
    ASSERT_NE(line, nullptr) << error_;
    EXPECT_EQ(missing.load(), 0) << "of " << looks.load() << " looks";
    EXPECT_EQ(TempCwd::read_file(".COM1.owner"), owner_record(::getpid(), link_target("COM1")));
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2) << "no temporary link is left";
  }
}

// Killed again and again, each time the next line most likely gets the
// terminal number that the killed one had, so that its link is no longer
// dangling: every restart takes the port.
TEST_F(ComLinkPosixTest, KilledServerRestartsOnItsOwnTerminalNumber) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ServerProcess killed;
    ASSERT_TRUE(killed.started());
    ASSERT_EQ(killed.stop(SIGKILL), SIGKILL);
  }
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  EXPECT_EQ(TempCwd::read_file(".COM1.owner"), owner_record(::getpid(), link_target("COM1")));
}

// An owner record as a running server holds it: locked.
class HeldRecord {
 public:
  explicit HeldRecord(const char* path) : fd_(::open(path, O_RDONLY)) { ::flock(fd_, LOCK_EX); }
  ~HeldRecord() { ::close(fd_); }
  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;

 private:
  int fd_;
};

// A COM1 link and record as a server killed outright leaves them, after the
// kernel gave its terminal number to another program's pseudo-terminal.
class LeftLinkTest : public ComLinkPosixTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(terminal_.path().empty());
    fs::create_symlink(terminal_.path(), "COM1");
  }
  const OtherTerminal terminal_;
};

TEST_F(LeftLinkTest, LinkOfAKilledServerIsReplaced) {
  TempCwd::write_file(".COM1.owner", owner_record(dead_pid(), terminal_.path()));
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  const std::string target = link_target("COM1");
  EXPECT_EQ(target.rfind("/dev/pts/", 0), 0u) << target;
  EXPECT_NE(target, terminal_.path());
  EXPECT_EQ(shown_, target + ", a pseudo-terminal (attach at ./COM1)");
  EXPECT_EQ(TempCwd::read_file(".COM1.owner"), owner_record(::getpid(), target));
  EXPECT_TRUE(terminal_.left_alone()) << "the other terminal is left alone";
}

// Nobody holds the record, yet a process of its number runs: the number was
// given out again (or the server restarts in a container under its old one).
TEST_F(LeftLinkTest, RecordNobodyHoldsIsStaleWhateverRunsUnderItsNumber) {
  for (const pid_t pid : {::getppid(), ::getpid()}) {
    SCOPED_TRACE(pid);
    std::error_code ignored;
    fs::remove("COM1", ignored);
    fs::create_symlink(terminal_.path(), "COM1");
    TempCwd::write_file(".COM1.owner", owner_record(pid, terminal_.path()));
    auto line = open_com1();
    ASSERT_NE(line, nullptr) << error_;
    EXPECT_NE(link_target("COM1"), terminal_.path());
    EXPECT_EQ(TempCwd::read_file(".COM1.owner"), owner_record(::getpid(), link_target("COM1")));
    EXPECT_TRUE(terminal_.left_alone()) << "the other terminal is left alone";
  }
}

// Without a record the link is the user's, to whatever terminal it leads:
// that one is opened and set up as the line.
TEST_F(LeftLinkTest, LinkWithoutRecordIsTheUsersDevice) {
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  EXPECT_EQ(shown_, terminal_.path());
  EXPECT_FALSE(terminal_.left_alone());
  EXPECT_EQ(link_target("COM1"), terminal_.path());
  EXPECT_FALSE(fs::exists(".COM1.owner"));
}

TEST_F(LeftLinkTest, LinkOfARunningServerIsRefusedAndLeftAlone) {
  const std::string record = owner_record(::getppid(), terminal_.path());
  TempCwd::write_file(".COM1.owner", record);
  const HeldRecord held(".COM1.owner");
  EXPECT_EQ(open_com1(), nullptr);
  EXPECT_EQ(error_, "COM1 is in use by another program (" + terminal_.path() + ")");
  EXPECT_EQ(link_target("COM1"), terminal_.path());
  EXPECT_EQ(TempCwd::read_file(".COM1.owner"), record);
  EXPECT_TRUE(terminal_.left_alone());
}

TEST_F(ComLinkPosixTest, RecordThatCannotBeWrittenFailsThePublishing) {
  fs::create_directory(".COM1.owner");
  EXPECT_EQ(open_com1(), nullptr);
  EXPECT_EQ(error_, "Can't publish the COM1 link: Is a directory");
  EXPECT_FALSE(fs::is_symlink("COM1"));
  EXPECT_FALSE(fs::exists(".COM1.owner.tmp"));
}

TEST_F(ComLinkPosixTest, LinkOfAnotherProgramIsLeftAlone) {
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  fs::remove("COM1");
  fs::create_symlink("/dev/null", "COM1");
  line.reset();
  EXPECT_EQ(link_target("COM1"), "/dev/null");
}

// The user's own link to an adapter that is not plugged in (or a link that a
// server left without its record): no pseudo-terminal takes its place.
TEST_F(ComLinkPosixTest, LinkWithoutRecordToAnAbsentDeviceIsKept) {
  fs::create_symlink("/dev/ttyUSB-crate-absent", "COM1");
  EXPECT_EQ(open_com1(), nullptr);
  EXPECT_EQ(error_, "Can't open COM1: No such file or directory (/dev/ttyUSB-crate-absent)");
  EXPECT_EQ(link_target("COM1"), "/dev/ttyUSB-crate-absent");
  EXPECT_FALSE(fs::exists(".COM1.owner"));
}

TEST_F(ComLinkPosixTest, SecondServerIsRefusedButAClientMayAttach) {
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  const std::string target = link_target("COM1");
  std::string shown;
  EXPECT_EQ(open_serial_port(1, error_, shown), nullptr);
  EXPECT_EQ(error_, "COM1 is in use by another program (" + target + ")");

  auto client = PosixSerialLine::open_device("COM1", error_, SerialLock::SHARED);
  ASSERT_NE(client, nullptr) << error_;
  client->write(bytes_of("hello"));
  EXPECT_EQ(received(*line, 5), "hello");
  line->write(bytes_of("back"));
  EXPECT_EQ(received(*client, 4), "back");
}

TEST_F(ComEntryTest, EntryIsOpenedAsTheDevice) {
  auto line = open_serial_port(2, error_, shown_);
  ASSERT_NE(line, nullptr) << error_;
  EXPECT_EQ(shown_, device_);
  ASSERT_EQ(::write(master_, "\xd1!", 2), 2);
  EXPECT_EQ(received(*line, 2), "Q!");
  line->write(bytes_of("ok"));
  char reply[2] = {};
  pollfd p{master_, POLLIN, 0};
  ASSERT_GT(::poll(&p, 1, static_cast<int>(GENEROUS.count())), 0);
  EXPECT_EQ(::read(master_, reply, 2), 2);
  EXPECT_EQ(std::string(reply, 2), "ok");
  line.reset();
  EXPECT_EQ(link_target("COM2"), device_) << "the user's entry stays";
}

TEST_F(ComEntryTest, RecordThatDoesNotNameTheLinkLeavesItTheUsers) {
  const std::string dead = std::to_string(dead_pid());
  for (const std::string& record : {
           dead + "\n/dev/pts/elsewhere\n",  // a record for another link
           dead + "\n" + device_,            // not whole
           dead + "\n" + device_ + "\nmore\n",
           "0" + dead + "\n" + device_ + "\n",
           "-" + dead + "\n" + device_ + "\n",
           "99999999999\n" + device_ + "\n",
           "\n" + device_ + "\n",
           std::string("garbage"),
       }) {
    SCOPED_TRACE(record);
    TempCwd::write_file(".COM2.owner", record);
    auto line = open_serial_port(2, error_, shown_);
    ASSERT_NE(line, nullptr) << error_;
    EXPECT_EQ(shown_, device_) << "opened as the device";
    line.reset();
    EXPECT_EQ(link_target("COM2"), device_);
    EXPECT_EQ(TempCwd::read_file(".COM2.owner"), record) << "not touched";
  }
}

TEST_F(ComEntryTest, SecondProgramOnTheDeviceIsRefused) {
  auto line = open_serial_port(2, error_, shown_);
  ASSERT_NE(line, nullptr) << error_;
  std::string shown;
  EXPECT_EQ(open_serial_port(2, error_, shown), nullptr);
  EXPECT_EQ(error_, "COM2 is in use by another program (" + device_ + ")");
  line.reset();
  EXPECT_NE(open_serial_port(2, error_, shown), nullptr) << "free again once closed: " << error_;
}

TEST_F(ComLinkPosixTest, EntriesThatAreNoDevicesGiveClearErrors) {
  TempCwd::write_file("COM1", "not a device");
  EXPECT_EQ(open_com1(), nullptr);
  EXPECT_EQ(error_, "Can't use COM1: not a serial device");
  fs::create_directory("COM2");
  EXPECT_EQ(open_serial_port(2, error_, shown_), nullptr);
  EXPECT_EQ(error_, "Can't open COM2: Is a directory");
  EXPECT_EQ(open_serial_port(3, error_, shown_), nullptr);
  EXPECT_EQ(error_, "No serial port COM3");
}

}  // namespace
}  // namespace crate
