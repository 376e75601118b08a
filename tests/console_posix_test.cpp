// The host console on a pseudo-terminal: raw mode and its restoring (also on a
// signal), buffered output, keys decoded without being consumed by the key
// test, and input that is not a terminal.
#include "platform/console_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace crate {
namespace {

// How long the input must stay quiet before an Esc, or a byte that could begin a longer character,
// is taken as a key by itself.
constexpr std::chrono::milliseconds SHORT_GAP{2};

// Each test gets a fresh pseudo-terminal. The console under test uses terminal_ for both input and
// output, while the test holds master_ and plays the person: what it writes there is typed, and
// what it reads there was shown.
class ConsolePosixTest : public ::testing::Test {
 protected:
  // The order matters: the terminal side can be opened only after grantpt and unlockpt. O_NOCTTY
  // keeps the pseudo-terminal from becoming the controlling terminal of the test program.
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal_, 0);
    // Taken before a console exists, so these are the settings that each restoring is compared
    // with.
    ASSERT_EQ(::tcgetattr(terminal_, &before_), 0);
  }
  void TearDown() override {
    ::close(terminal_);
    ::close(master_);
  }
  // Types at the terminal's keyboard.
  void type(std::string_view bytes) {
    // Tests type after the console is open, when echo is off; otherwise the typed bytes would come
    // back through master_ and mix with the output that screen() reads.
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What reached the screen, waiting up to timeout_ms for the first byte.
  std::string screen(int timeout_ms) {
    std::string seen;
    pollfd p{master_, POLLIN, 0};
    // Only the wait for the first byte uses timeout_ms. After that, 20 ms without output ends the
    // reading, so text that arrives in pieces is joined, and a silent screen gives an empty
    // string.
    while (::poll(&p, 1, seen.empty() ? timeout_ms : 20) > 0) {
      char buffer[256];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
  }

  int master_ = -1;
  int terminal_ = -1;
  termios before_{};
};

TEST_F(ConsolePosixTest, RawModeWhileOpenAndRestoredAfter) {
  {
    PosixConsole console(terminal_, terminal_, SHORT_GAP);
    EXPECT_TRUE(console.raw_mode());
    termios now{};
    ASSERT_EQ(::tcgetattr(terminal_, &now), 0);
    // Without ICANON keys arrive one by one and not as whole lines, and without ECHO the terminal
    // does not show them itself.
    EXPECT_EQ(now.c_lflag & (ECHO | ICANON | IEXTEN), 0u);
    EXPECT_NE(now.c_lflag & ISIG, 0u) << "Ctrl-C still ends the program";
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
    // With ICRNL off Enter arrives as CR and not LF; with IXON off Ctrl-S and Ctrl-Q arrive as
    // keys and do not stop the output.
    EXPECT_EQ(now.c_iflag & (ICRNL | IXON), 0u);
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal_, &after), 0);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_oflag, before_.c_oflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
}

TEST_F(ConsolePosixTest, SignalRestoresTheTerminalAndEndsTheProgram) {
  // The settings belong to the terminal and not to the process, so the parent can see through its
  // own descriptor what the child left behind.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PosixConsole console(terminal_, terminal_, SHORT_GAP);
    ::raise(SIGTERM);
    ::_exit(0);  // not reached: the signal ends the program
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An ordinary exit would fail here: the signal must still end the process after the terminal has
  // been restored, so that whoever waits for it sees the true cause.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal_, &after), 0);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
}

TEST_F(ConsolePosixTest, ExitWritesOutTheLastMessageAndRestoresTheTerminal) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Held by a plain pointer, so no destructor runs at exit. The text and the settings therefore
    // depend on work that the console has arranged for the exit itself.
    static PosixConsole* console = new PosixConsole(terminal_, terminal_, SHORT_GAP);
    console->write("Can't find CTRL.MDM file\n\r");
    std::exit(1);  // the console is never destroyed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(screen(1000), "Can't find CTRL.MDM file\n\r");
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal_, &after), 0);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
}

TEST_F(ConsolePosixTest, OutputIsBufferedUntilTheKeyTestAndUntranslated) {
  PosixConsole console(terminal_, terminal_, SHORT_GAP);
  console.write("Awaiting\n");
  console.write(std::uint8_t{7});
  // A timeout of 0 only looks: nothing may have reached the terminal yet. The key test that
  // follows is what sends the buffer out.
  EXPECT_EQ(screen(0), "");
  EXPECT_FALSE(console.key_waiting());
  EXPECT_EQ(screen(1000), "Awaiting\n\a") << "no CR added before the LF";
}

TEST_F(ConsolePosixTest, KeyTestLeavesTheKeyAndExtendedKeysComeInTwoReads) {
  PosixConsole console(terminal_, terminal_, SHORT_GAP);
  // Three keys in one burst: Esc [ A is the Up key, x is itself, and Esc [ 2 1 ~ is F10, thus
  // scan::F1 + 9. An extended key takes two reads, first 0 and then its scan code.
  type("\x1b[Ax\x1b[21~");
  EXPECT_EQ(console.read_key(), 0);
  EXPECT_TRUE(console.key_waiting()) << "the scan code is still waiting";
  EXPECT_EQ(console.read_key(), scan::UP);
  EXPECT_TRUE(console.key_waiting());
  EXPECT_TRUE(console.key_waiting());
  EXPECT_EQ(console.read_key(), 'x');
  EXPECT_EQ(console.read_key(), 0);
  EXPECT_EQ(console.read_key(), scan::F1 + 9);
}

// A key that DOS has no character for: 0 and the scan code 0, which no
// question takes; never the bytes of the character one by one.
TEST_F(ConsolePosixTest, ACharacterFromOutsideAsciiIsOneKeyWithoutCharacter) {
  PosixConsole console(terminal_, terminal_, SHORT_GAP);
  // The two bytes are one UTF-8 character. The literal is split because a hex escape takes in
  // every hex digit after it, so a '4' directly behind \xb4 would become part of the escape.
  type(
      "\xc3\xb4"
      "4");
  EXPECT_EQ(console.read_key(), 0);
  EXPECT_EQ(console.read_key(), 0);
  EXPECT_EQ(console.read_key(), '4');
  EXPECT_FALSE(console.key_waiting());
}

// A byte from 128 up that begins no character that comes whole is the byte
// itself, once the terminal has been quiet (crate1 folds it to seven bits).
TEST_F(ConsolePosixTest, ALoneByteFromOutsideAsciiIsThatByte) {
  PosixConsole console(terminal_, terminal_, SHORT_GAP);
  // 0xE1 would begin a three-byte UTF-8 character, but nothing follows it. 0xB4 further down can
  // only continue a character, so it stands for itself and the x behind it remains a key of its
  // own.
  type("\xe1");
  EXPECT_EQ(console.read_key(), 0xE1);
  type("\xb4x");
  EXPECT_EQ(console.read_key(), 0xB4);
  EXPECT_EQ(console.read_key(), 'x');
  EXPECT_FALSE(console.key_waiting());
}

TEST_F(ConsolePosixTest, LoneEscIsAKeyAfterTheQuietGap) {
  PosixConsole console(terminal_, terminal_, SHORT_GAP);
  type("\x1b");
  EXPECT_TRUE(console.key_waiting());
  EXPECT_EQ(console.read_key(), ESC);
  type("\x1b");
  EXPECT_EQ(console.read_key(), ESC);
  EXPECT_FALSE(console.input_ended()) << "a terminal's input goes on";
}

TEST(ConsolePosixInputTest, InputThatIsNoTerminalEndsInEsc) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::write(pipe_fds[1], "+\r", 2), 2);
  ::close(pipe_fds[1]);
  // The write end is closed by now, so once the two bytes are read the pipe reports the end of the
  // input and does not block.
  const int screen = ::open("/dev/null", O_WRONLY);
  {
    PosixConsole console(pipe_fds[0], screen, SHORT_GAP);
    EXPECT_FALSE(console.raw_mode());
    EXPECT_TRUE(console.key_waiting());
    EXPECT_EQ(console.read_key(), '+');
    EXPECT_FALSE(console.input_ended()) << "a key is left";
    EXPECT_EQ(console.read_key(), '\r');
    EXPECT_FALSE(console.key_waiting());
    // The end shows only after the last key has been taken. From then on no key is waiting, yet
    // each read still returns Esc, so a caller that reads without testing first gets an answer.
    EXPECT_TRUE(console.input_ended());
    EXPECT_FALSE(console.key_waiting());
    EXPECT_EQ(console.read_key(), ESC) << "no hang at the end of the input";
    EXPECT_EQ(console.read_key(), ESC);
    EXPECT_TRUE(console.input_ended());
  }
  ::close(pipe_fds[0]);
  ::close(screen);
}

TEST(ConsolePosixInputTest, EscAtTheEndOfInputIsGivenAtOnce) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::write(pipe_fds[1], "\x1b[", 2), 2);
  ::close(pipe_fds[1]);
  const int screen = ::open("/dev/null", O_WRONLY);
  {
    // With a gap of a minute, a console that waited for quiet would stall here. The end of the
    // input settles at once that the sequence cannot be completed, so Esc and '[' come out as two
    // separate keys.
    PosixConsole console(pipe_fds[0], screen, std::chrono::milliseconds{60000});
    EXPECT_EQ(console.read_key(), ESC);
    EXPECT_FALSE(console.input_ended()) << "the '[' of the cut sequence is left";
    EXPECT_EQ(console.read_key(), '[');
    EXPECT_TRUE(console.input_ended());
    EXPECT_FALSE(console.key_waiting());
  }
  ::close(pipe_fds[0]);
  ::close(screen);
}

}  // namespace
}  // namespace crate
