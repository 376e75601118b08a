// The host serial line on pseudo-terminals in a temporary directory: the
// line's mode, 7-bit bulk reads, discarding what was received, an other end
// that closes and comes back, and writes that go on when nobody reads.
#include "platform/serial_line_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/com_link_posix.h"
#include "serial_line_test_support.h"

namespace crate {
namespace {

using serial_line_test::bytes_of;
using serial_line_test::OtherEnd;
using serial_line_test::OtherTerminal;
using serial_line_test::TerminalPair;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

class SerialLinePosixTest : public serial_line_test::PortTest {};
class SerialDeviceEntryTest : public serial_line_test::DeviceEntryTest {};

TEST_F(SerialLinePosixTest, LineModeIsRawSevenBitsWithoutFlowControl) {
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  ASSERT_EQ(line->set_speed(1200, error_), 0) << error_;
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

// A device opened by its path waits for a byte of the usual wait in a
// blocking read: bytes already there or arriving during the wait come back
// masked to 7 bits, at any speed; a silent line or an other end that closed
// gives nothing after the wait, with no spin.
TEST_F(SerialLinePosixTest, DeviceLineWaitsInABlockingRead) {
  auto server = open_com1();
  ASSERT_NE(server, nullptr) << error_;
  auto client = PosixSerialLine::open_device("COM1", error_, SerialLock::SHARED);
  ASSERT_NE(client, nullptr) << error_;
  const auto wait_for = [&](std::size_t count) {
    std::string seen;
    while (seen.size() < count) {
      const auto byte = client->read_byte(BLOCKING_READ_WAIT);
      if (!byte) break;
      seen += static_cast<char>(*byte);
    }
    return seen;
  };
  server->write(bytes_of("\301BC"));
  EXPECT_EQ(wait_for(3), "ABC");
  std::thread later([&] {
    std::this_thread::sleep_for(milliseconds{50});
    server->write(bytes_of("late"));
  });
  EXPECT_EQ(wait_for(4), "late");
  later.join();
  ASSERT_EQ(client->set_speed(1200, error_), 0) << error_;
  server->write(bytes_of("slow"));
  EXPECT_EQ(wait_for(4), "slow");
  EXPECT_FALSE(client->read_byte(BLOCKING_READ_WAIT).has_value()) << "a silent line";
  server.reset();
  EXPECT_FALSE(client->read_byte(BLOCKING_READ_WAIT).has_value()) << "the other end closed";
}

TEST_F(SerialLinePosixTest, BufferedBytesAreTheNextOnesMaskedToSevenBits) {
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  EXPECT_TRUE(line->buffered().empty());
  OtherEnd m100("COM1");
  m100.send("\301\302\303\304");
  std::string seen;
  while (seen.size() < 4) {
    const auto byte = line->read_byte(serial_line_test::GENEROUS);
    if (!byte) break;
    seen += static_cast<char>(*byte);
    const std::span<const std::uint8_t> rest = line->buffered();
    seen.append(rest.begin(), rest.end());
    line->take_buffered(rest.size());
  }
  EXPECT_EQ(seen, "ABCD");
  EXPECT_TRUE(line->buffered().empty());
  EXPECT_FALSE(line->read_byte(milliseconds{0}).has_value()) << "what was taken is not handed out again";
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

// A device whose far end closes hangs up: the line is lost at the first look
// at it, reads give nothing and writes go nowhere; while its path leads
// nowhere it cannot be reopened, and once a device is there again it is,
// with the speed set before, and bytes go both ways.
TEST_F(SerialLinePosixTest, ALostDeviceComesBackAtItsPath) {
  auto first = std::make_unique<TerminalPair>();
  ASSERT_FALSE(first->path().empty());
  fs::create_symlink(first->path(), "DEVICE");
  auto line = PosixSerialLine::open_device("DEVICE", error_);
  ASSERT_NE(line, nullptr) << error_;
  ASSERT_EQ(line->set_speed(1200, error_), 0) << error_;
  EXPECT_TRUE(line->can_come_back());
  first->send("A");
  EXPECT_EQ(received(*line, 1), "A");
  EXPECT_FALSE(line->lost());

  first.reset();  // the far end closes: a hang-up
  fs::remove("DEVICE");
  EXPECT_FALSE(line->read_byte(BLOCKING_READ_WAIT).has_value());
  EXPECT_TRUE(line->lost());
  EXPECT_EQ(line->lost_reason(), "hang-up");
  line->write(bytes_of("nowhere"));
  EXPECT_FALSE(line->read_byte(milliseconds{0}).has_value());
  EXPECT_FALSE(line->reopen(milliseconds{0})) << "nothing at the path yet";

  const TerminalPair second;
  fs::create_symlink(second.path(), "DEVICE");
  ASSERT_TRUE(line->reopen(serial_line_test::GENEROUS));
  EXPECT_FALSE(line->lost());
  termios mode{};
  ASSERT_EQ(::tcgetattr(second.far_end(), &mode), 0);
  EXPECT_EQ(::cfgetospeed(&mode), static_cast<speed_t>(B1200));
  EXPECT_EQ(mode.c_lflag & (ECHO | ICANON), 0u);
  second.send("B");
  EXPECT_EQ(received(*line, 1), "B");
  line->write(bytes_of("C"));
  EXPECT_EQ(second.receive(1), "C");
}

// The device lives on, but its path now leads to another one (an adapter
// plugged in again got another number): the line is lost at the first wait
// that brings nothing, and reopens on the device now there.
TEST_F(SerialLinePosixTest, APathThatLeadsElsewhereLosesTheLine) {
  const TerminalPair first;
  const TerminalPair second;
  fs::create_symlink(first.path(), "DEVICE");
  auto line = PosixSerialLine::open_device("DEVICE", error_);
  ASSERT_NE(line, nullptr) << error_;
  fs::remove("DEVICE");
  fs::create_symlink(second.path(), "DEVICE");
  EXPECT_FALSE(line->read_byte(milliseconds{1}).has_value());
  EXPECT_TRUE(line->lost());
  EXPECT_EQ(line->lost_reason(), "the device is gone");
  ASSERT_TRUE(line->reopen(serial_line_test::GENEROUS));
  second.send("x");
  EXPECT_EQ(received(*line, 1), "x");
}

// The published pseudo-terminal holds both its ends: never lost, and a
// device given by its path is the only line that may come back.
TEST_F(SerialLinePosixTest, OnlyADeviceOpenedByItsPathMayComeBack) {
  auto published = open_com1();
  ASSERT_NE(published, nullptr) << error_;
  EXPECT_FALSE(published->can_come_back());
  EXPECT_FALSE(published->read_byte(milliseconds{1}).has_value());
  EXPECT_FALSE(published->lost());
}

TEST_F(SerialLinePosixTest, ASpeedTheDeviceRefusesIsAFailureWithTheReason) {
  TerminalPair pair;
  auto line = PosixSerialLine::open_device(pair.path(), error_);
  ASSERT_NE(line, nullptr) << error_;
  pair.close();  // a hung-up terminal refuses every setting
  EXPECT_EQ(line->set_speed(2400, error_), -1);
  EXPECT_EQ(error_.rfind("Can't set " + pair.path() + " to 2400 bit/s: ", 0), 0u) << error_;
}

// The exclusive flag belongs to the device: left set, it refuses the next
// open of any user but root while another program holds the device. It is
// cleared when the line closes and when a signal ends the program.
TEST_F(SerialLinePosixTest, TheExclusiveFlagIsClearedHoweverTheServerEnds) {
  struct sigaction action {};
  ::sigaction(SIGTERM, nullptr, &action);
  if (action.sa_handler == SIG_IGN) GTEST_SKIP() << "SIGTERM is ignored here, and stays so";
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "a signal" : "the line closed");
    const TerminalPair pair;
    const int held = ::open(pair.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);  // another program
    ASSERT_GE(held, 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t server = ::fork();
    if (server == 0) {
      std::string error;
      auto line = PosixSerialLine::open_device(pair.path(), error);
      if (line == nullptr) ::_exit(2);
      int exclusive = 0;
      if (::ioctl(held, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) ::_exit(3);
      if (!by_signal) {
        line.reset();
        ::_exit(0);
      }
      if (::write(ready[1], "r", 1) != 1) ::_exit(4);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    if (by_signal && ::read(ready[0], &byte, 1) == 1) ::kill(server, SIGTERM);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(server, &status, 0);
    EXPECT_TRUE(by_signal ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    int exclusive = -1;
    ASSERT_EQ(::ioctl(held, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(held);
  }
}

// What came before the first mark goes; the mark and all after it stay, be
// they in the line's buffer already or still with the terminal, and however
// much noise came first.
TEST_F(SerialLinePosixTest, DiscardBeforeMarkKeepsAPacketWhoseStartHasCome) {
  struct Case {
    const char* name;
    std::string sent;
    std::string kept;
  };
  const std::string flood(3 * SERIAL_READ_BUFFER_SIZE + 5, 'n');
  const Case cases[] = {
      {"noise only", "noise", ""},
      {"noise, then a packet's start", "noise\x01#", "\x01#"},
      {"a whole packet and the start of the next", "\x01# Y>\r\x01$", "\x01# Y>\r\x01$"},
      {"more noise than one read takes, then a packet", flood + "\x01# Y>\r", "\x01# Y>\r"},
  };
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  OtherEnd m100("COM1");
  for (const Case& c : cases) {
    for (const bool first_byte_read : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (first_byte_read ? ", its first byte read" : ""));
      m100.send("!" + c.sent);
      if (first_byte_read) {
        EXPECT_EQ(received(*line, 1), "!");  // the rest may be in the line's buffer now
      }
      line->discard_before_mark();
      EXPECT_EQ(received(*line, c.kept.size()), c.kept);
      EXPECT_FALSE(line->read_byte(milliseconds{0}).has_value());
    }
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

// A line set to 8 data bits at 19200 bit/s hands out whole bytes, and the
// device gets the settings it had back when the line goes.
TEST_F(SerialDeviceEntryTest, EightBitLineReadsWholeBytesAndPutsTheDeviceBack) {
  termios found{};
  ASSERT_EQ(::tcgetattr(master_, &found), 0);
  {
    auto line = PosixSerialLine::open_device(device_, error_);
    ASSERT_NE(line, nullptr) << error_;
    ASSERT_EQ(line->apply(LineSettings{19200, 8}, error_), 0) << error_;
    termios mode{};
    ASSERT_EQ(::tcgetattr(master_, &mode), 0);
    EXPECT_EQ(mode.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(mode.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(::cfgetospeed(&mode), static_cast<speed_t>(B19200));
    ASSERT_EQ(::write(master_, "\xe9\x13", 2), 2);
    EXPECT_EQ(line->read_byte(serial_line_test::GENEROUS), std::optional<std::uint8_t>(0xE9));
    EXPECT_EQ(line->read_byte(serial_line_test::GENEROUS), std::optional<std::uint8_t>(0x13));
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(master_, &after), 0);
  EXPECT_EQ(after.c_iflag, found.c_iflag);
  EXPECT_EQ(after.c_oflag, found.c_oflag);
  EXPECT_EQ(after.c_cflag, found.c_cflag);
  EXPECT_EQ(after.c_lflag, found.c_lflag);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&found));
}

// Closing a pseudo-terminal line drops what its other end has not read:
// wait_until_taken waits for that end to read it, and gives up when it
// reads nothing for the time given.
TEST_F(SerialLinePosixTest, WaitUntilTakenWaitsForTheOtherEndToRead) {
  auto line = open_com1();
  ASSERT_NE(line, nullptr) << error_;
  OtherEnd other("COM1");
  ASSERT_TRUE(other.is_open());
  line->write(bytes_of("the end of the text"));
  EXPECT_FALSE(line->wait_until_taken(milliseconds{100})) << "nobody has read it";
  std::thread reader([&] {
    ::poll(nullptr, 0, 50);
    EXPECT_EQ(other.receive(19), "the end of the text");
  });
  EXPECT_TRUE(line->wait_until_taken(serial_line_test::GENEROUS));
  reader.join();
}

}  // namespace
}  // namespace crate
