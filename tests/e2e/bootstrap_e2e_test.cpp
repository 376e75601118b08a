// The real crate-store bootstrap against a Model 100 played by the test on a
// pseudo-terminal: the bytes as the Model 100 receives them, the line at
// 8N1, an XOFF that holds the sending and the XON that lets it go on, the
// pause of --line-delay after each line, the Ctrl-Z at the end, the files it
// refuses with nothing sent, the line a running server holds, the words to
// type and the wait for Enter, and the line's settings put back afterwards,
// also after a signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/harness_posix.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

constexpr auto GENEROUS = 10s;  // only ever waited out when a test fails
constexpr auto QUIET = 200ms;   // no byte for this long: the sending has stopped

// The Model 100's end of a line: a pseudo-terminal whose other end (path())
// bootstrap opens as its device. A thread takes every byte that arrives,
// with the moment it came. The test holds the other end open as well, so
// that what bootstrap sent stays to be read after it has closed its end.
class Model100End {
 public:
  Model100End() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    path_ = ::ptsname(master_);
    held_open_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::tcgetattr(master_, &found_);
    reader_ = std::thread([this] { take(); });
  }
  ~Model100End() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (held_open_ >= 0) ::close(held_open_);
    if (master_ >= 0) ::close(master_);
  }
  Model100End(const Model100End&) = delete;
  Model100End& operator=(const Model100End&) = delete;

  bool ready() const { return held_open_ >= 0; }
  const std::string& path() const { return path_; }
  void send(std::string_view bytes) const {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string received() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  // Waits until what was received holds text.
  bool wait_for(std::string_view text) const {
    const auto end = Clock::now() + GENEROUS;
    while (Clock::now() < end) {
      if (received().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // Waits until no byte has come for QUIET; what was received by then.
  std::string wait_until_quiet() const {
    std::size_t seen = received().size();
    for (auto quiet_since = Clock::now(); Clock::now() - quiet_since < QUIET;) {
      std::this_thread::sleep_for(5ms);
      if (const std::size_t now = received().size(); now != seen) {
        seen = now;
        quiet_since = Clock::now();
      }
    }
    return received();
  }
  // When the byte at index came.
  std::optional<Clock::time_point> arrival(std::size_t index) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [size, when] : arrivals_) {
      if (index < size) return when;
    }
    return std::nullopt;
  }
  // The line's settings now, and as they were before any program opened it.
  termios mode() const {
    termios now{};
    ::tcgetattr(master_, &now);
    return now;
  }
  const termios& found_mode() const { return found_; }

 private:
  void take() {
    char buffer[512];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buffer, static_cast<std::size_t>(n));
      arrivals_.emplace_back(received_.size(), Clock::now());
    }
  }

  int master_;
  int held_open_ = -1;
  std::string path_;
  termios found_{};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string received_;
  std::vector<std::pair<std::size_t, Clock::time_point>> arrivals_;
  std::thread reader_;
};

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

// A BASIC program of `lines` lines, as a Unix editor writes it.
std::string program(int lines) {
  std::string text;
  for (int n = 1; n <= lines; ++n) {
    text += std::to_string(n * 10) + " PRINT \"THIS IS LINE " + std::to_string(n) + " OF THE LOADER TEST\"\n";
  }
  return text;
}

// The program as the Model 100 receives it.
std::string as_received(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = '\r';
  }
  return text + "\x1a";
}

class BootstrapEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(model100.ready()); }

  const fs::path& store() const { return directory.path(); }
  std::string file(const std::string& name, const std::string& bytes) const {
    write_file(store() / name, bytes);
    return name;
  }
  ProgramRun bootstrap(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "bootstrap");
    return run_program(program_path("crate-store"), arguments, store());
  }
  // bootstrap with its output on a terminal, as a user runs it.
  std::unique_ptr<ServerProcess> bootstrap_on_terminal(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "bootstrap");
    return std::make_unique<ServerProcess>("crate-store", store(), arguments);
  }

  TemporaryDirectory directory;
  Model100End model100;
};

TEST_F(BootstrapEndToEnd, TheModel100ReceivesEachLineWithACrAndACtrlZAtTheEnd) {
  const std::string dos_lines = "10 CLS\r\n20 PRINT \"HELLO\"\r\n";
  const ProgramRun run =
      bootstrap({"--now", "--speed", "19200", "--line", model100.path(), file("HELLO.BA", dos_lines)});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(model100.wait_until_quiet(), "10 CLS\r20 PRINT \"HELLO\"\r\x1a");
  EXPECT_NE(run.out.find("line 1 of 2 sent\nline 2 of 2 sent\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("RUN \"COM:98N1E\""), std::string::npos) << run.out;
  EXPECT_TRUE(same_mode(model100.mode(), model100.found_mode())) << "the line's settings are put back";

  const std::string unix_lines = program(12);
  const ProgramRun again = bootstrap({"--now", "--line", model100.path(), file("LONGER.BA", unix_lines)});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(model100.wait_until_quiet(), "10 CLS\r20 PRINT \"HELLO\"\r\x1a" + as_received(unix_lines));
  EXPECT_NE(again.out.find("at 9600 bit/s (no CTRL.MDM here)"), std::string::npos) << again.out;
}

TEST_F(BootstrapEndToEnd, TextEndsAtTheFilesCtrlZ) {
  const ProgramRun run =
      bootstrap({"--now", "--speed=19200", "--line=" + model100.path(), file("DOS.DO", "Dear Sir,\r\n\x1ajunk"s)});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(model100.wait_until_quiet(), "Dear Sir,\r\x1a");
  EXPECT_NE(run.err.find("the 4 byte(s) after it are not sent"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("TEXT"), std::string::npos) << "a .DO file is loaded in TEXT: " << run.out;
}

TEST_F(BootstrapEndToEnd, XoffHoldsTheSendingAndXonLetsItGoOn) {
  const std::string text = program(40);
  const auto process =
      bootstrap_on_terminal({"--now", "--speed", "19200", "--line", model100.path(), file("P.BA", text)});
  ASSERT_TRUE(model100.wait_for("\r")) << process->screen();
  model100.send("\x13");
  ASSERT_TRUE(process->wait_for_screen("held by the Model 100 (XOFF)")) << process->screen();
  const std::string at_hold = model100.wait_until_quiet();
  const std::string expected = as_received(text);
  EXPECT_LT(at_hold.size(), expected.size()) << "held before the end";
  EXPECT_EQ(expected.compare(0, at_hold.size(), at_hold), 0) << "what came is the start of the text";
  // While it runs the line is 8N1 at the speed, and XON/XOFF are the program's, not the driver's.
  const termios mode = model100.mode();
  EXPECT_EQ(mode.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(mode.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(mode.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(::cfgetospeed(&mode), static_cast<speed_t>(B19200));

  model100.send("\x11");
  ASSERT_TRUE(model100.wait_for("\x1a")) << process->screen();
  EXPECT_EQ(process->wait_exit(), 0) << process->screen();
  EXPECT_EQ(model100.wait_until_quiet(), expected);
  EXPECT_NE(process->screen().find("40/40 lines"), std::string::npos) << process->screen();
  EXPECT_TRUE(same_mode(model100.mode(), model100.found_mode()));
}

TEST_F(BootstrapEndToEnd, LineDelayPausesAfterEachLine) {
  constexpr auto DELAY = 300ms;
  const std::string text = "10 A=1\n20 B=2\n30 C=3\n";
  const auto started = Clock::now();
  const ProgramRun run = bootstrap(
      {"--now", "--speed", "19200", "--line-delay", "300", "--line", model100.path(), file("DELAY.BA", text)});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(model100.wait_until_quiet(), as_received(text));
  // Line n (from 0) cannot come before n pauses have passed, nor the Ctrl-Z before three.
  for (const std::size_t n : {1u, 2u, 3u}) {
    const std::size_t first = n * 7;  // each line is 6 characters and its CR
    const auto came = model100.arrival(first);
    ASSERT_TRUE(came.has_value());
    EXPECT_GE(*came - started, n * DELAY) << "byte " << first;
  }
}

struct Refusal {
  std::string name;
  std::string bytes;
  std::string message;
};

TEST_F(BootstrapEndToEnd, FilesTheModel100CannotLoadAreRefusedAndNothingIsSent) {
  const Refusal refusals[] = {
      {"NUL.BA", "10 A=1\n20 B=\0\n"s, "NUL.BA: line 2: a NUL byte (column 6)"},
      {"HIGH.DO", "caf\xe9\n", "HIGH.DO: line 1: byte 0xE9 (column 4) is above 127"},
      {"LONG.DO", "short\nshort\n" + std::string(256, 'x') + "\n", "LONG.DO: line 3: 256 characters"},
      {"TOKENS.BA", "\x0e\x80\x0a\x00\xa3\"HI\"\x00\x00\x00"s, "TOKENS.BA: line 1: a tokenized BASIC program"},
      {"EMPTY.DO", "", "EMPTY.DO: no text to send"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    const ProgramRun run = bootstrap({"--now", "--line", model100.path(), file(refusal.name, refusal.bytes)});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("crate-store: " + refusal.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was sent"), std::string::npos) << run.err;
  }
  EXPECT_EQ(model100.wait_until_quiet(), "");
  EXPECT_TRUE(same_mode(model100.mode(), model100.found_mode())) << "the line was not touched";
}

TEST_F(BootstrapEndToEnd, ALineThatARunningServerHoldsIsRefused) {
  put_line_config(store());
  const std::string hello = file("HELLO.BA", "10 PRINT 1\n");
  {
    ServerProcess server("crate3-com1", store());
    ASSERT_TRUE(server.wait_for_link()) << server.screen();
    const ProgramRun run = bootstrap({"--now", hello});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("COM1 is in use by another program"), std::string::npos) << run.err;
    EXPECT_EQ(m100(store(), {"dir"}).status, 0) << "the server goes on serving";
  }
  ServerProcess server("crate3-com1", store(), {"--line", model100.path()});
  ASSERT_TRUE(server.wait_for_screen("Awaiting Command")) << server.screen();
  const ProgramRun run = bootstrap({"--now", "--line", model100.path(), hello});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("is in use by another program"), std::string::npos) << run.err;
  EXPECT_EQ(model100.wait_until_quiet(), "");
}

TEST_F(BootstrapEndToEnd, WithoutALineItPublishesComOneAndWaitsForEnter) {
  const std::string text = "10 PRINT \"HI\"\n20 END\n";
  const auto process = bootstrap_on_terminal({file("HI.BA", text)});
  ASSERT_TRUE(process->wait_for_screen("press Enter")) << process->screen();
  EXPECT_NE(process->screen().find("RUN \"COM:88N1E\""), std::string::npos) << process->screen();
  EXPECT_NE(process->screen().find("attach at ./COM1"), std::string::npos) << process->screen();
  const int attached = ::open((store() / "COM1").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(attached, 0);
  termios raw{};
  ::tcgetattr(attached, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(attached, TCSANOW, &raw);
  pollfd before_enter{attached, POLLIN, 0};
  EXPECT_EQ(::poll(&before_enter, 1, static_cast<int>(QUIET.count())), 0) << "nothing is sent before Enter";

  process->type("\r");
  // A slow emulator: it reads only once the whole text has gone out, and
  // still gets all of it (the line is not closed under it).
  std::this_thread::sleep_for(QUIET);
  std::string received;
  while (received.find('\x1a') == std::string::npos) {
    pollfd p{attached, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(GENEROUS).count())) <= 0) break;
    char buffer[256];
    const ssize_t n = ::read(attached, buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(attached);
  EXPECT_EQ(received, as_received(text));
  EXPECT_EQ(process->wait_exit(), 0) << process->screen();
  EXPECT_NE(process->screen().find("2/2 lines"), std::string::npos) << process->screen();
  EXPECT_FALSE(fs::is_symlink(store() / "COM1")) << "the link goes with the program";
}

TEST_F(BootstrapEndToEnd, SpeedComesFromTheStoresCtrlMdm) {
  write_file(store() / "CTRL.MDM", "' a modem at 2400 bit/s\r\n2\r\nATZ\r\n*\r\n");
  const ProgramRun run = bootstrap({"--now", "--line", model100.path(), file("S.BA", "10 END\n")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("at 2400 bit/s (CTRL.MDM)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("RUN \"COM:68N1E\""), std::string::npos) << run.out;
  EXPECT_EQ(model100.wait_until_quiet(), "10 END\r\x1a") << "no modem string goes to the Model 100";
}

TEST_F(BootstrapEndToEnd, ASignalStopsTheSendingAndTheLineIsPutBack) {
  const auto process =
      bootstrap_on_terminal({"--now", "--speed", "19200", "--line", model100.path(), file("P.BA", program(40))});
  ASSERT_TRUE(model100.wait_for("\r")) << process->screen();
  model100.send("\x13");
  ASSERT_TRUE(process->wait_for_screen("held by the Model 100 (XOFF)")) << process->screen();
  ASSERT_EQ(::kill(process->pid(), SIGTERM), 0);
  EXPECT_EQ(process->wait_exit(), 128 + SIGTERM) << process->screen();
  EXPECT_NE(process->screen().find("crate-store: stopped after "), std::string::npos) << process->screen();
  EXPECT_NE(process->screen().find(" of 40 line(s)"), std::string::npos) << process->screen();
  EXPECT_TRUE(same_mode(model100.mode(), model100.found_mode())) << "the line's settings are put back";
}

}  // namespace
}  // namespace crate::e2e
