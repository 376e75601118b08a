// The host serial line on pseudo-terminals in a temporary directory: the
// published COM1 link and its other end, 7-bit reads, a stale link, a second
// program refused, an other end that closes and comes back, and a COM1 entry
// that leads to a device.
#include "platform/serial_line_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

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
}

TEST_F(SerialLinePosixTest, LinkOfAnotherProgramIsLeftAlone) {
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  fs::remove("COM1");
  fs::create_symlink("/dev/null", "COM1");
  line.reset();
  EXPECT_EQ(link_target("COM1"), "/dev/null");
}

TEST_F(SerialLinePosixTest, StaleLinkIsReplaced) {
  fs::create_symlink("/dev/pts/no-such-terminal", "COM1");
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  EXPECT_EQ(link_target("COM1").rfind("/dev/pts/", 0), 0u);
  EXPECT_NE(link_target("COM1"), "/dev/pts/no-such-terminal");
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
