// The host serial line on pseudo-terminals in a temporary directory: the
// published COM1 link with its owner record and its other end, 7-bit reads,
// stale links (dangling, or left by a killed server), a second program
// refused, an other end that closes and comes back, and a COM1 entry that
// leads to a device.
#include "platform/serial_line_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "fakes/temp_cwd.h"

namespace crate {
namespace {

namespace fs = std::filesystem;
using fakes::TempCwd;
using std::chrono::milliseconds;

constexpr milliseconds GENEROUS{2000};  // only ever waited out when a test fails

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A program at the other end of the line: opens a path raw.
class OtherEnd {
 public:
  explicit OtherEnd(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
    termios mode{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &mode) == 0) {
      ::cfmakeraw(&mode);
      ::tcsetattr(fd_, TCSANOW, &mode);
    }
  }
  ~OtherEnd() { close(); }
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void send(std::string_view bytes) const {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `count` bytes came or nothing more comes.
  std::string receive(std::size_t count) const {
    std::string seen;
    pollfd p{fd_, POLLIN, 0};
    while (seen.size() < count && ::poll(&p, 1, static_cast<int>(GENEROUS.count())) > 0) {
      char buffer[256];
      const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - seen.size()));
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
  }

 private:
  int fd_;
};

// The number of a process that has ended (and been reaped).
pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// The owner record as a server writes it beside its link.
std::string owner_record(pid_t pid, const std::string& device) {
  return std::to_string(pid) + "\n" + device + "\n";
}

// Another program's pseudo-terminal, both ends held open by the test: what
// the kernel gives a killed server's terminal number to. Someone has typed a
// line there that the program has not read yet.
class OtherTerminal {
 public:
  static constexpr std::string_view TYPED = "typed\n";
  OtherTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const std::string path = ::ptsname(master_);
    program_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (program_ < 0 || ::write(master_, TYPED.data(), TYPED.size()) != static_cast<ssize_t>(TYPED.size())) return;
    pollfd typed{program_, POLLIN, 0};  // the line has reached the program's end
    if (::poll(&typed, 1, static_cast<int>(GENEROUS.count())) == 1) path_ = path;
  }
  ~OtherTerminal() {
    if (program_ >= 0) ::close(program_);
    if (master_ >= 0) ::close(master_);
  }
  OtherTerminal(const OtherTerminal&) = delete;
  OtherTerminal& operator=(const OtherTerminal&) = delete;
  int master() const { return master_; }
  const std::string& path() const { return path_; }
  // True when no server has had the terminal for its line: nobody holds it
  // exclusively (TIOCEXCL or a flock), it is in the cooked mode that a new
  // terminal has (not made raw), and the typed line still waits for its
  // program (not read, nor flushed).
  bool left_alone() const {
    termios mode{};
    if (::tcgetattr(master_, &mode) != 0 || (mode.c_lflag & (ICANON | ECHO)) != (ICANON | ECHO)) return false;
    int waiting = 0;
    if (::ioctl(program_, FIONREAD, &waiting) != 0 || waiting != static_cast<int>(TYPED.size())) return false;
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const bool unlocked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return unlocked;
  }

 private:
  int master_;
  int program_ = -1;
  std::string path_;  // empty when the terminal could not be made
};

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

class SerialLinePosixTest : public ::testing::Test {
 protected:
  std::unique_ptr<SerialLine> open_com1() { return open_serial_port(1, error_, shown_); }
  // Reads what the line received, up to count bytes.
  static std::string received(SerialLine& line, std::size_t count) {
    std::string seen;
    while (seen.size() < count) {
      const auto byte = line.read_byte(GENEROUS);
      if (!byte) break;
      seen += static_cast<char>(*byte);
    }
    return seen;
  }
  static std::string link_target(const char* link) {
    std::error_code error;
    return fs::read_symlink(link, error).string();
  }

  TempCwd cwd_;
  std::string error_;
  std::string shown_;
};

TEST_F(SerialLinePosixTest, PseudoTerminalIsPublishedAsComLink) {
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

TEST_F(SerialLinePosixTest, LineModeIsRawSevenBitsWithoutFlowControl) {
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  line->set_speed(1200);
  const int other = ::open("COM1", O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  termios mode{};
  ASSERT_EQ(::tcgetattr(other, &mode), 0);
  ::close(other);
  // The character size stays 8 on a pseudo-terminal; the line masks to 7 bits.
  EXPECT_EQ(mode.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(mode.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(mode.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(mode.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(mode.c_oflag & OPOST, 0u);
  EXPECT_EQ(::cfgetospeed(&mode), static_cast<speed_t>(B1200));
}

TEST_F(SerialLinePosixTest, LinkIsRemovedWithTheLine) {
  open_com1().reset();
  EXPECT_FALSE(fs::is_symlink("COM1"));
  EXPECT_FALSE(fs::exists(".COM1.owner"));
  EXPECT_TRUE(fs::is_empty(".")) << "nothing is left behind";
}

TEST_F(SerialLinePosixTest, OwnerRecordIsWrittenBesideTheLink) {
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  // The server's process number, then the link's target, each on a line.
  EXPECT_EQ(TempCwd::read_file(".COM1.owner"), owner_record(::getpid(), link_target("COM1")));
  EXPECT_FALSE(fs::exists(".COM1.owner.tmp"));
}

TEST_F(SerialLinePosixTest, LinkAndRecordAreRemovedOnASignal) {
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

TEST_F(SerialLinePosixTest, KilledServerCanBeStartedAgain) {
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

// Killed again and again, each time the next line most likely gets the
// terminal number that the killed one had, so that its link is no longer
// dangling: every restart takes the port.
TEST_F(SerialLinePosixTest, KilledServerRestartsOnItsOwnTerminalNumber) {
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
class LeftLinkTest : public SerialLinePosixTest {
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

TEST_F(SerialLinePosixTest, RecordThatCannotBeWrittenFailsThePublishing) {
  fs::create_directory(".COM1.owner");
  EXPECT_EQ(open_com1(), nullptr);
  EXPECT_EQ(error_, "Can't publish the COM1 link: Is a directory");
  EXPECT_FALSE(fs::is_symlink("COM1"));
  EXPECT_FALSE(fs::exists(".COM1.owner.tmp"));
}

TEST_F(SerialLinePosixTest, LinkOfAnotherProgramIsLeftAlone) {
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  fs::remove("COM1");
  fs::create_symlink("/dev/null", "COM1");
  line.reset();
  EXPECT_EQ(link_target("COM1"), "/dev/null");
}

// The user's own link to an adapter that is not plugged in (or a link that a
// server left without its record): no pseudo-terminal takes its place.
TEST_F(SerialLinePosixTest, LinkWithoutRecordToAnAbsentDeviceIsKept) {
  fs::create_symlink("/dev/ttyUSB-crate-absent", "COM1");
  EXPECT_EQ(open_com1(), nullptr);
  EXPECT_EQ(error_, "Can't open COM1: No such file or directory (/dev/ttyUSB-crate-absent)");
  EXPECT_EQ(link_target("COM1"), "/dev/ttyUSB-crate-absent");
  EXPECT_FALSE(fs::exists(".COM1.owner"));
}

TEST_F(SerialLinePosixTest, SecondServerIsRefusedButAClientMayAttach) {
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

TEST_F(SerialLinePosixTest, OtherEndMayCloseAndComeBack) {
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  {
    OtherEnd first("COM1");
    first.send("A");
    EXPECT_EQ(received(*line, 1), "A");
  }
  EXPECT_FALSE(line->read_byte(milliseconds{1}).has_value()) << "no hang-up seen, no spin";
  OtherEnd second("COM1");
  ASSERT_TRUE(second.is_open());
  second.send("B");
  EXPECT_EQ(received(*line, 1), "B");
  line->write(bytes_of("C"));
  EXPECT_EQ(second.receive(1), "C");
}

TEST_F(SerialLinePosixTest, DiscardDropsWhatWasReceived) {
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  OtherEnd m100("COM1");
  m100.send("xyz");
  EXPECT_EQ(received(*line, 1), "x");  // y and z wait in the line's buffer
  line->discard_input();
  EXPECT_FALSE(line->read_byte(milliseconds{0}).has_value());
  m100.send("N");
  EXPECT_EQ(received(*line, 1), "N");
}

// Bytes sent just before the discard, still on their way, go with it at
// either end of the line, and so does a buffer full of them, which takes many
// reads to drain. What comes after the discard is kept.
TEST_F(SerialLinePosixTest, DiscardDropsAllSentBeforeItAtEitherEnd) {
  struct Case {
    const char* name;
    bool server_discards;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"server end, a few bytes", true, 3},
      {"program end, a few bytes", false, 3},
      // As much as a pseudo-terminal takes with nobody reading.
      {"server end, a full buffer", true, 11000},
      {"program end, a full buffer", false, 11000},
  };
  auto server = open_com1();
  ASSERT_NE(server, nullptr) << error_;
  auto client = PosixSerialLine::open_device("COM1", error_, SerialLock::SHARED);
  ASSERT_NE(client, nullptr) << error_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SerialLine& sender = c.server_discards ? static_cast<SerialLine&>(*client) : *server;
    SerialLine& discarding = c.server_discards ? *server : static_cast<SerialLine&>(*client);
    const std::string bytes(c.bytes, 'x');
    // Past the time in which a read that emptied the line spares the next
    // discard its read.
    std::this_thread::sleep_for(2 * QUIET_AFTER_EMPTYING);
    sender.write(bytes_of(bytes));
    discarding.discard_input();
    EXPECT_FALSE(discarding.read_byte(milliseconds{0}).has_value());
    sender.write(bytes_of("N"));
    EXPECT_EQ(received(discarding, 1), "N");
  }
}

TEST_F(SerialLinePosixTest, BulkReadsHandOutEveryByteInOrder) {
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  OtherEnd m100("COM1");
  std::string sent;
  for (int i = 0; i < 3 * static_cast<int>(SERIAL_READ_BUFFER_SIZE) + 7; ++i) {
    sent += static_cast<char>('!' + i % 90);
  }
  m100.send(sent);
  EXPECT_EQ(received(*line, sent.size()), sent);
}

// A device reached through a COM1 entry: here the far end of a pseudo-terminal
// that the test holds, as an emulator would.
class SerialDeviceEntryTest : public SerialLinePosixTest {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    device_ = ::ptsname(master_);
    fs::create_symlink(device_, "COM2");
  }
  void TearDown() override { ::close(master_); }
  int master_ = -1;
  std::string device_;
};

TEST_F(SerialDeviceEntryTest, EntryIsOpenedAsTheDevice) {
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

TEST_F(SerialDeviceEntryTest, RecordThatDoesNotNameTheLinkLeavesItTheUsers) {
  const std::string dead = std::to_string(dead_pid());
  for (const std::string& record : {
           dead + "\n/dev/pts/elsewhere\n",  // a record for another link
           dead + "\n" + device_,             // not whole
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

// The other end never reads: the server's writes fill the line up, and then
// the line drops what waits instead of blocking, whatever the line is. The
// writes run in children, all at once, ended when they take too long.
TEST_F(SerialDeviceEntryTest, WritesGoOnWhenTheOtherEndStopsReading) {
  const OtherTerminal other;  // the device of --line
  ASSERT_FALSE(other.path().empty());
  struct Case {
    const char* name;
    std::function<std::unique_ptr<SerialLine>()> open;
    pid_t writer = -1;
  };
  Case cases[] = {
      {"the published pseudo-terminal", [this] { return open_serial_port(1, error_, shown_); }},
      {"a COM entry that leads to a device", [this] { return open_serial_port(2, error_, shown_); }},
      {"the device given with --line", [&] { return PosixSerialLine::open_device(other.path(), error_); }},
  };
  constexpr std::size_t CHUNK = 100;
  constexpr std::size_t TOTAL = 25000;  // past what a pseudo-terminal holds unread
  for (Case& c : cases) {
    c.writer = ::fork();
    if (c.writer == 0) {
      auto line = c.open();
      if (line == nullptr) ::_exit(2);
      const std::string packet(CHUNK, 'x');
      for (std::size_t sent = 0; sent < TOTAL; sent += CHUNK) line->write(bytes_of(packet));
      ::_exit(0);
    }
  }
  constexpr int WAITS = 200;  // of 50 ms
  int waited = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    while (::waitpid(c.writer, &status, WNOHANG) == 0 && waited < WAITS) {
      ::poll(nullptr, 0, 50);
      ++waited;
    }
    if (::waitpid(c.writer, &status, WNOHANG) == 0) {
      ::kill(c.writer, SIGKILL);
      ::waitpid(c.writer, &status, 0);
      ADD_FAILURE() << "the write hung";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST_F(SerialDeviceEntryTest, SecondProgramOnTheDeviceIsRefused) {
  auto line = open_serial_port(2, error_, shown_);
  ASSERT_NE(line, nullptr) << error_;
  std::string shown;
  EXPECT_EQ(open_serial_port(2, error_, shown), nullptr);
  EXPECT_EQ(error_, "COM2 is in use by another program (" + device_ + ")");
  line.reset();
  EXPECT_NE(open_serial_port(2, error_, shown), nullptr) << "free again once closed: " << error_;
}

TEST_F(SerialLinePosixTest, EntriesThatAreNoDevicesGiveClearErrors) {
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
